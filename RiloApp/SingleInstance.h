// Keeps a user to one running Wrenly. The first start owns Wrenly's
// well-known name on the session bus, where it answers the desktop's usual
// request to an application (Activate of org.freedesktop.Application) by
// bringing its window forward, and it holds a lock file in $XDG_RUNTIME_DIR
// (when that folder is the user's alone) while it runs, which also keeps out
// starts that have no session bus. A
// later start finds the name or the lock taken, asks the first to show
// itself where the bus lets it, and goes before it opens anything of the
// user's. The lock is an flock on an open file, so it ends with the process
// however that ends: a killed Wrenly never blocks the next start.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace rilo {

class SingleInstance {
public:
    // Made on the main thread after the QApplication. `name` is the
    // well-known name (the desktop-file id); `runtimeFolder` is where the
    // lock file goes, none when the session has no such folder. Either way
    // is enough on its own; with neither, every start runs.
    SingleInstance(const std::string& name, const std::optional<std::filesystem::path>& runtimeFolder);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // False when another Wrenly runs; it has then been asked to show itself
    // when it could be reached over the session bus.
    [[nodiscard]] bool isFirst() const { return first_; }

    // The first start runs `show` on the main thread whenever a later start
    // asks; nullptr stops that.
    void onShowRequested(std::function<void()> show);

private:
    class ActivationObject;

    bool claimName(const std::string& name);
    bool claimLock(const std::filesystem::path& runtimeFolder, const std::string& name);

    bool first_ = true;
    std::unique_ptr<ActivationObject> activation_;
    std::string objectPath_;
    std::string ownedName_;  // empty unless this process owns it on the bus
    int lockFile_ = -1;
};

}  // namespace rilo

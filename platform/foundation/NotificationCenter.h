// Process-wide broadcast of named events between subsystems that do not know
// each other (the dictation phase, "requires sign-in", a refused permission).
// Observers are called on the thread that posts; a poster that must reach the
// main thread posts from it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/Published.h"

namespace platform {

using UserInfo = std::map<std::string, std::string>;

struct Notification {
    std::string name;
    UserInfo userInfo;
};

class NotificationCenter {
public:
    using Observer = std::function<void(const Notification&)>;

    // The one center the application's subsystems share.
    static NotificationCenter& defaultCenter();

    // Observes one name; the subscription ends the observation when destroyed.
    [[nodiscard]] Subscription addObserver(std::string name, Observer observer);
    void post(const std::string& name, UserInfo userInfo = {});

private:
    struct Entry {
        std::string name;
        std::shared_ptr<Observer> observer;
    };
    struct State {
        std::mutex mutex;
        std::uint64_t nextId = 0;
        std::map<std::uint64_t, Entry> entries;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace platform

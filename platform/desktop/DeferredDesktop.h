// Desktop services whose connection to the display is opened on first use
// instead of when they are made: each opens one X connection (two read it
// on threads of their own), and the application would otherwise open them
// all before its first window. open() forces it at a moment of the owner's
// choosing, so that a display that lacks what they need is reported there.
// Each takes the function that makes the real service. A factory that throws
// (DesktopError: the display lacks what the service needs) is not tried
// again: open() throws its error again for the owner to report, and every
// other use answers as if the service were unavailable (no application in
// front, no key posted, no grab taken, no activation seen) instead of
// throwing into callers on timers and worker threads.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/desktop/ActivationWatcher.h"
#include "platform/desktop/KeyMonitor.h"
#include "platform/desktop/KeySynthesizer.h"
#include "platform/desktop/Workspace.h"

namespace platform {

// The service made once, by whichever thread first needs it; a failure to
// make it is kept.
template <typename Service>
class MadeOnFirstUse {
public:
    using Factory = std::function<std::unique_ptr<Service>()>;
    explicit MadeOnFirstUse(Factory make) : make_(std::move(make)) {}

    // The service, made now when need be; nullptr once making it failed.
    Service* find() noexcept {
        std::lock_guard lock(mutex_);
        if (!service_ && !failure_) {
            try {
                service_ = make_();
            } catch (...) {
                failure_ = std::current_exception();
            }
        }
        return service_.get();
    }
    // The service; throws the error that making it failed with.
    Service& get() {
        if (Service* service = find()) return *service;
        std::lock_guard lock(mutex_);
        std::rethrow_exception(failure_);
    }
    [[nodiscard]] bool made() {
        std::lock_guard lock(mutex_);
        return service_ != nullptr;
    }

private:
    Factory make_;
    std::mutex mutex_;
    std::unique_ptr<Service> service_;
    std::exception_ptr failure_;
};

class DeferredWorkspace final : public Workspace {
public:
    explicit DeferredWorkspace(MadeOnFirstUse<Workspace>::Factory make) : workspace_(std::move(make)) {}
    void open() { (void)workspace_.get(); }

    [[nodiscard]] std::optional<RunningApplication> frontmostApplication() override;
    [[nodiscard]] std::vector<RunningApplication> runningApplications() override;
    bool activate(const RunningApplication& application) override;
    [[nodiscard]] std::vector<std::string> windowTitles(const RunningApplication& application) override;

private:
    MadeOnFirstUse<Workspace> workspace_;
};

class DeferredKeySynthesizer final : public KeySynthesizer {
public:
    explicit DeferredKeySynthesizer(MadeOnFirstUse<KeySynthesizer>::Factory make) : keys_(std::move(make)) {}
    void open() { (void)keys_.get(); }

    [[nodiscard]] bool isUsable() override;
    bool postKey(std::uint16_t keyCode, std::uint64_t flags, bool down) override;

private:
    MadeOnFirstUse<KeySynthesizer> keys_;
};

// A handler set before the monitor exists is handed to it when it is made.
class DeferredKeyMonitor final : public KeyMonitor {
public:
    explicit DeferredKeyMonitor(MadeOnFirstUse<KeyMonitor>::Factory make);
    void open();

    void setHandler(Handler handler) override;
    [[nodiscard]] bool setGrabs(const std::vector<KeyCombination>& combinations) override;

private:
    KeyMonitor* monitor();  // nullptr once making it failed

    std::mutex mutex_;  // guards the hand-over of the handler
    Handler handler_;
    MadeOnFirstUse<KeyMonitor> monitor_;
};

// Made on the thread that first observes or opens it (its events are read
// from that thread's event loop).
class DeferredActivationWatcher final : public ActivationWatcher {
public:
    explicit DeferredActivationWatcher(MadeOnFirstUse<ActivationWatcher>::Factory make) : watcher_(std::move(make)) {}
    void open() { (void)watcher_.get(); }

    [[nodiscard]] Subscription observe(Handler handler) override;

private:
    MadeOnFirstUse<ActivationWatcher> watcher_;
};

}  // namespace platform

// Forwarding to the real services, made on first use.
#include "platform/desktop/DeferredDesktop.h"

namespace platform {

std::optional<RunningApplication> DeferredWorkspace::frontmostApplication() {
    return workspace_.get().frontmostApplication();
}

std::vector<RunningApplication> DeferredWorkspace::runningApplications() {
    return workspace_.get().runningApplications();
}

bool DeferredWorkspace::activate(const RunningApplication& application) {
    return workspace_.get().activate(application);
}

std::vector<std::string> DeferredWorkspace::windowTitles(const RunningApplication& application) {
    return workspace_.get().windowTitles(application);
}

bool DeferredKeySynthesizer::isUsable() {
    return keys_.get().isUsable();
}

bool DeferredKeySynthesizer::postKey(std::uint16_t keyCode, std::uint64_t flags, bool down) {
    return keys_.get().postKey(keyCode, flags, down);
}

DeferredKeyMonitor::DeferredKeyMonitor(MadeOnFirstUse<KeyMonitor>::Factory make)
    : monitor_([this, make = std::move(make)] {
          auto monitor = make();
          // Called under mutex_ (see monitor()), so no handler is set meanwhile.
          if (handler_) monitor->setHandler(handler_);
          return monitor;
      }) {}

KeyMonitor& DeferredKeyMonitor::monitor() {
    std::lock_guard lock(mutex_);
    return monitor_.get();
}

void DeferredKeyMonitor::open() {
    (void)monitor();
}

void DeferredKeyMonitor::setHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    // No monitor yet: keep the handler for it rather than connecting now.
    if (!monitor_.made()) {
        handler_ = std::move(handler);
        return;
    }
    handler_ = nullptr;
    monitor_.get().setHandler(std::move(handler));
}

bool DeferredKeyMonitor::setGrabs(const std::vector<KeyCombination>& combinations) {
    return monitor().setGrabs(combinations);
}

Subscription DeferredActivationWatcher::observe(Handler handler) {
    return watcher_.get().observe(std::move(handler));
}

}  // namespace platform

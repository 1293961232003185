// Forwarding to the real services, made on first use.
#include "platform/desktop/DeferredDesktop.h"

namespace platform {

std::optional<RunningApplication> DeferredWorkspace::frontmostApplication() {
    Workspace* workspace = workspace_.find();
    return workspace ? workspace->frontmostApplication() : std::nullopt;
}

std::vector<RunningApplication> DeferredWorkspace::runningApplications() {
    Workspace* workspace = workspace_.find();
    return workspace ? workspace->runningApplications() : std::vector<RunningApplication>{};
}

bool DeferredWorkspace::activate(const RunningApplication& application) {
    Workspace* workspace = workspace_.find();
    return workspace && workspace->activate(application);
}

std::vector<std::string> DeferredWorkspace::windowTitles(const RunningApplication& application) {
    Workspace* workspace = workspace_.find();
    return workspace ? workspace->windowTitles(application) : std::vector<std::string>{};
}

bool DeferredKeySynthesizer::isUsable() {
    KeySynthesizer* keys = keys_.find();
    return keys && keys->isUsable();
}

bool DeferredKeySynthesizer::postKey(std::uint16_t keyCode, std::uint64_t flags, bool down) {
    KeySynthesizer* keys = keys_.find();
    return keys && keys->postKey(keyCode, flags, down);
}

DeferredKeyMonitor::DeferredKeyMonitor(MadeOnFirstUse<KeyMonitor>::Factory make)
    : monitor_([this, make = std::move(make)] {
          auto monitor = make();
          // Called under mutex_ (see monitor()), so no handler is set meanwhile.
          if (handler_) monitor->setHandler(handler_);
          return monitor;
      }) {}

KeyMonitor* DeferredKeyMonitor::monitor() {
    std::lock_guard lock(mutex_);
    return monitor_.find();
}

void DeferredKeyMonitor::open() {
    std::lock_guard lock(mutex_);
    (void)monitor_.get();
}

void DeferredKeyMonitor::setHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    // No monitor yet (or none to come): keep the handler for it rather than
    // connecting now.
    if (!monitor_.made()) {
        handler_ = std::move(handler);
        return;
    }
    handler_ = nullptr;
    monitor_.get().setHandler(std::move(handler));
}

bool DeferredKeyMonitor::setGrabs(const std::vector<KeyCombination>& combinations) {
    KeyMonitor* monitor = this->monitor();
    return monitor && monitor->setGrabs(combinations);
}

Subscription DeferredActivationWatcher::observe(Handler handler) {
    ActivationWatcher* watcher = watcher_.find();
    return watcher ? watcher->observe(std::move(handler)) : Subscription{};
}

}  // namespace platform

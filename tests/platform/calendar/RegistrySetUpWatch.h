// The calls on the test session's bus with which a client sets up its
// registry of the calendars (it asks the registry for every calendar it
// knows), watched from a connection of the watch's own. A test whose client
// must be held in that set-up, by a registry that was stopped, waits for the
// call here: how long a client takes to get there depends on how busy the
// machine is. Only the calls of this process's shared connection, which the
// calendar library uses, are watched.
#pragma once

#include <chrono>
#include <memory>

namespace servicetest {

class RegistrySetUpWatch {
public:
    // Watches from now on; throws std::runtime_error when the bus does not
    // let it.
    RegistrySetUpWatch();
    ~RegistrySetUpWatch();
    RegistrySetUpWatch(const RegistrySetUpWatch&) = delete;
    RegistrySetUpWatch& operator=(const RegistrySetUpWatch&) = delete;

    // Whether a client has asked the registry for its calendars since the
    // watch began, waiting up to `bound` for it.
    bool waitForSetUp(std::chrono::milliseconds bound);

private:
    struct Seen;
    std::shared_ptr<Seen> seen_;
    void* connection_ = nullptr;  // the GDBusConnection that watches
    void* shared_ = nullptr;      // the process's shared GDBusConnection, whose calls are watched
};

}  // namespace servicetest

// The installed main-thread scheduler, read atomically because workers post
// from any thread.
#include "platform/foundation/MainQueue.h"

#include <atomic>

#include "platform/foundation/Scheduler.h"

namespace platform {

namespace {
std::atomic<Scheduler*> mainScheduler{nullptr};
}

void installMainScheduler(Scheduler* scheduler) {
    mainScheduler.store(scheduler);
}

void postToMain(std::function<void()> work) {
    if (Scheduler* scheduler = mainScheduler.load()) {
        scheduler->post(std::move(work));
    } else {
        work();
    }
}

}  // namespace platform

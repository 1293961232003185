// Helpers shared by the files that implement AppState: the hop to a worker
// and back, and the log lines' small formats. Not part of the interface.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "RiloApp/state/AppState.h"
#include "core/DebugLog.h"
#include "core/RiloConstants.h"
#include "platform/foundation/PlatformLog.h"

namespace rilo {

template <typename T>
void AppState::offMain(bool recorder, std::function<T(std::stop_token)> work, std::function<void(Outcome<T>)> then) {
    platform::Scheduler* scheduler = &scheduler_;
    std::weak_ptr<bool> alive = alive_;
    TaskRunner::Job job = [scheduler, alive, work = std::move(work),
                           then = std::move(then)](std::stop_token stop) mutable {
        Outcome<T> outcome;
        try {
            outcome.value = work(stop);
        } catch (const std::exception& failure) {
            outcome.error = failure.what();
        } catch (...) {
            outcome.error = "Unknown error";
        }
        scheduler->post([alive, then = std::move(then), outcome = std::move(outcome)]() mutable {
            if (alive.lock()) then(std::move(outcome));
        });
    };
    if (recorder)
        services_.runner->runInOrder(std::move(job));
    else
        services_.runner->run(std::move(job));
}

namespace appstate {

inline const char* text(bool value) {
    return value ? "true" : "false";
}

// A line of the application state's own channel of the system log.
inline void stateLog(platform::LogLevel level, std::string_view message) {
    platform::systemLog(RiloConstants::bundleIdentifier, "AppState", level, message);
}

}  // namespace appstate

}  // namespace rilo

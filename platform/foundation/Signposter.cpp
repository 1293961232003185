// Signpost intervals as debug lines of the system log.
#include "platform/foundation/Signposter.h"

#include <cstdio>

namespace platform {

namespace {

std::atomic<std::uint64_t> nextIntervalId{1};

std::string label(const SignpostInterval& interval) {
    return interval.name() + " (id " + std::to_string(interval.id()) + ")";
}

}  // namespace

Signposter::Signposter(std::string subsystem, std::string category, Writer writer)
    : subsystem_(std::move(subsystem)), category_(std::move(category)), writer_(std::move(writer)) {}

SignpostInterval Signposter::beginInterval(std::string name) const {
    SignpostInterval interval(std::move(name), nextIntervalId.fetch_add(1));
    write(LogLevel::debug, "Begin " + label(interval));
    return interval;
}

void Signposter::endInterval(const SignpostInterval& interval) const noexcept {
    try {
        if (interval.ended_->exchange(true)) {
            write(LogLevel::debug, "[Error] Interval already ended: " + label(interval));
            return;
        }
        const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - interval.began_;
        char milliseconds[32];
        std::snprintf(milliseconds, sizeof milliseconds, "%.3f", elapsed.count());
        write(LogLevel::debug, "End " + label(interval) + " after " + milliseconds + " ms");
    } catch (...) {
        // Signposts carry no behaviour; not even a failed allocation reaches the caller.
    }
}

void Signposter::write(LogLevel level, const std::string& message) const noexcept {
    try {
        if (writer_)
            writer_(subsystem_, category_, level, message);
        else
            systemLog(subsystem_, category_, level, message);
    } catch (...) {
        // Signposts carry no behaviour; a failing writer must not reach the caller.
    }
}

}  // namespace platform

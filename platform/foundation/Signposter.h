// Named intervals for reading a run's timing afterwards, standing in for the
// platform's performance signposts: each begin and end is one debug line in
// the system log under the signposter's subsystem and category, with the
// interval's number and, at the end, its length. Nothing depends on them, so
// they never fail; ending an interval twice is a caller's slip, written as a
// line marked "[Error]" instead of a second end.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/foundation/PlatformLog.h"

namespace platform {

// One begun interval. Copies refer to the same interval, so ending any copy ends it.
class SignpostInterval {
public:
    [[nodiscard]] const std::string& name() const noexcept { return name_; }
    [[nodiscard]] std::uint64_t id() const noexcept { return id_; }
    [[nodiscard]] bool isEnded() const noexcept { return ended_->load(); }

private:
    friend class Signposter;
    SignpostInterval(std::string name, std::uint64_t id)
        : name_(std::move(name)), id_(id), began_(std::chrono::steady_clock::now()) {}

    std::string name_;
    std::uint64_t id_;
    std::chrono::steady_clock::time_point began_;
    std::shared_ptr<std::atomic<bool>> ended_ = std::make_shared<std::atomic<bool>>(false);
};

class Signposter {
public:
    // Where the lines go; the system log unless a test looks at them.
    using Writer = std::function<void(std::string_view subsystem, std::string_view category, LogLevel level,
                                      std::string_view message)>;
    // The category of intervals meant for a timeline of notable work.
    static constexpr std::string_view pointsOfInterest = "PointsOfInterest";

    Signposter(std::string subsystem, std::string category, Writer writer = {});

    // Writes "Begin <name> (id <n>)".
    [[nodiscard]] SignpostInterval beginInterval(std::string name) const;
    // Writes "End <name> (id <n>) after <ms> ms" the first time, and
    // "[Error] Interval already ended: <name> (id <n>)" on any later end.
    void endInterval(const SignpostInterval& interval) const noexcept;

private:
    void write(LogLevel level, const std::string& message) const noexcept;

    std::string subsystem_;
    std::string category_;
    Writer writer_;
};

// Begins an interval and ends it on every way out of the scope that holds it,
// so an early return or an exception never leaves an interval open.
class SignpostScope {
public:
    SignpostScope(const Signposter& signposter, std::string name)
        : signposter_(signposter), interval_(signposter.beginInterval(std::move(name))) {}
    ~SignpostScope() { signposter_.endInterval(interval_); }
    SignpostScope(const SignpostScope&) = delete;
    SignpostScope& operator=(const SignpostScope&) = delete;

private:
    const Signposter& signposter_;
    SignpostInterval interval_;
};

}  // namespace platform

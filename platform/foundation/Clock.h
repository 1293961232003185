// The time source of timers and time stamps. Logic classes take a Clock so
// that tests can move time forward instead of sleeping.
#pragma once

#include <chrono>

namespace platform {

using TimePoint = std::chrono::system_clock::time_point;
using Seconds = std::chrono::duration<double>;

class Clock {
public:
    virtual ~Clock() = default;
    [[nodiscard]] virtual TimePoint now() const = 0;
};

class SystemClock final : public Clock {
public:
    [[nodiscard]] TimePoint now() const override { return std::chrono::system_clock::now(); }
    static SystemClock& shared();
};

}  // namespace platform

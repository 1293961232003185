// Splitting long timer delays into legs a Qt timer can arm.
#include "platform/foundation/TimerLegs.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

std::chrono::milliseconds wholeMilliseconds(Seconds delay) {
    const double ms = std::round(delay.count() * 1000.0);
    if (!(ms > 0)) return std::chrono::milliseconds(0);  // also not-a-number
    constexpr auto longest = std::chrono::milliseconds::max();
    if (ms >= static_cast<double>(longest.count())) return longest;
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(ms));
}

}  // namespace

TimerLegs::TimerLegs(Seconds delay, std::chrono::milliseconds longestLeg)
    : total_(wholeMilliseconds(delay)),
      remaining_(total_),
      longestLeg_(std::max(longestLeg, std::chrono::milliseconds(1))) {}

std::chrono::milliseconds TimerLegs::nextLeg() const noexcept {
    return std::min(remaining_, longestLeg_);
}

bool TimerLegs::finishLeg() noexcept {
    remaining_ -= nextLeg();
    return remaining_.count() == 0;
}

}  // namespace platform

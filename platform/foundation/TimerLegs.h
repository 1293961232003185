// How a timer whose delay is longer than one Qt timer can hold (milliseconds
// in an int: about 24.8 days) is armed: in legs no longer than that, re-armed
// leg after leg until the whole delay has passed. A session token that
// expires in 30 days gets its refresh timer this way.
#pragma once

#include <chrono>
#include <limits>

#include "platform/foundation/Clock.h"

namespace platform {

class TimerLegs {
public:
    static constexpr std::chrono::milliseconds kLongestQtLeg{std::numeric_limits<int>::max()};

    // A negative or not-a-number delay is no delay; an endless one is the
    // longest that milliseconds hold.
    explicit TimerLegs(Seconds delay, std::chrono::milliseconds longestLeg = kLongestQtLeg);

    // The interval to arm next: what is left of the delay, at most one leg.
    [[nodiscard]] std::chrono::milliseconds nextLeg() const noexcept;
    // Records that the armed leg ran out; true when the whole delay has.
    bool finishLeg() noexcept;
    // Starts the delay over, for a repeating timer's next period.
    void restart() noexcept { remaining_ = total_; }
    // True when the delay fits one leg, so that the timer needs no re-arming.
    [[nodiscard]] bool fitsOneLeg() const noexcept { return total_ <= longestLeg_; }

private:
    std::chrono::milliseconds total_;
    std::chrono::milliseconds remaining_;
    std::chrono::milliseconds longestLeg_;
};

}  // namespace platform

#include "meeting/CalendarEvent.h"

#include <algorithm>

namespace rilo {

namespace {

constexpr std::chrono::seconds kUpcomingWindow{120};

std::int64_t wholeMinutes(platform::TimePoint::duration span) {
    return static_cast<std::int64_t>(platform::Seconds(span).count() / 60.0);
}

}  // namespace

bool CalendarEvent::isHappening(const platform::Clock& clock) const {
    const auto now = clock.now();
    return startDate <= now && now <= endDate;
}

bool CalendarEvent::isUpcoming(const platform::Clock& clock) const {
    const auto now = clock.now();
    return startDate - kUpcomingWindow <= now && now < startDate;
}

std::int64_t CalendarEvent::minutesUntilStart(const platform::Clock& clock) const {
    return std::max<std::int64_t>(0, wholeMinutes(startDate - clock.now()));
}

std::int64_t CalendarEvent::durationMinutes() const {
    return wholeMinutes(endDate - startDate);
}

}  // namespace rilo

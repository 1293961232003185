// A calendar event as meeting detection and the meeting views see it. Made
// only by the calendar service; identified by `id` alone, so two readings of
// the same event are equal whatever else changed. The derived values read the
// clock each time they are asked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Clock.h"

namespace rilo {

struct CalendarEvent {
    std::string id;
    std::string title;
    platform::TimePoint startDate;
    platform::TimePoint endDate;
    std::vector<std::string> participants;
    std::optional<std::string> location;
    std::optional<std::string> notes;
    std::string calendarName;
    bool isAllDay = false;
    std::optional<std::string> meetingURL;

    bool operator==(const CalendarEvent& other) const { return id == other.id; }

    // startDate <= now <= endDate.
    [[nodiscard]] bool isHappening(const platform::Clock& clock = platform::SystemClock::shared()) const;
    // startDate - 120 s <= now < startDate.
    [[nodiscard]] bool isUpcoming(const platform::Clock& clock = platform::SystemClock::shared()) const;
    // Whole minutes until the start, truncated; 0 once it has started.
    [[nodiscard]] std::int64_t minutesUntilStart(const platform::Clock& clock = platform::SystemClock::shared()) const;
    // Whole minutes from start to end, truncated toward zero.
    [[nodiscard]] std::int64_t durationMinutes() const;
};

}  // namespace rilo

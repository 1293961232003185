// The calendar service's verdict about the events around now: one with
// participants is about to start, is running, or has ended; or none of that.
// Read only by the meeting manager. Two verdicts are equal when they are of
// the same kind about the same event (by id).
#pragma once

#include <optional>

#include "meeting/CalendarEvent.h"

namespace rilo {

class MeetingTrigger {
public:
    enum class Kind { upcoming, active, ended, none };

    MeetingTrigger() = default;  // none
    [[nodiscard]] static MeetingTrigger upcoming(CalendarEvent event) { return {Kind::upcoming, std::move(event)}; }
    [[nodiscard]] static MeetingTrigger active(CalendarEvent event) { return {Kind::active, std::move(event)}; }
    [[nodiscard]] static MeetingTrigger ended(CalendarEvent event) { return {Kind::ended, std::move(event)}; }
    [[nodiscard]] static MeetingTrigger none() { return {}; }

    [[nodiscard]] Kind kind() const { return kind_; }
    // The event of upcoming, active and ended; nullptr for none.
    [[nodiscard]] const CalendarEvent* event() const { return event_ ? &*event_ : nullptr; }

    bool operator==(const MeetingTrigger&) const = default;

private:
    MeetingTrigger(Kind kind, CalendarEvent event) : kind_(kind), event_(std::move(event)) {}
    Kind kind_ = Kind::none;
    std::optional<CalendarEvent> event_;
};

}  // namespace rilo

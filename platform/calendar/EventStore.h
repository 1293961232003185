// What the calendar service reads of the user's calendars: whether it may read
// them, and the events of a span with what each says about itself. The events
// are read, never written. IcalEventStore reads iCalendar files; a test may hand
// the service a store of its own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Clock.h"

namespace platform {

enum class EventAuthorizationStatus { denied, fullAccess };

struct EventAttendee {
    std::optional<std::string> name;  // the display name, when the calendar gives one
    std::string url;                  // the attendee's address as written, such as "mailto:ann@example.org"
};

struct StoredEvent {
    // Identifies one event, or one occurrence of a recurring event; absent
    // when the calendar gives none.
    std::optional<std::string> identifier;
    std::optional<std::string> title;
    std::optional<std::string> notes;
    std::optional<std::string> location;
    std::optional<std::string> url;
    TimePoint startDate;
    TimePoint endDate;
    bool isAllDay = false;
    std::optional<std::string> calendarTitle;
    std::vector<EventAttendee> attendees;
};

class EventStore {
public:
    virtual ~EventStore() = default;

    // True when the calendars may be read. Throws (any std::exception, whose
    // what() says why) when the answer cannot be had at all.
    [[nodiscard]] virtual bool requestFullAccessToEvents() = 0;
    [[nodiscard]] virtual EventAuthorizationStatus authorizationStatus() const = 0;
    // Every event that overlaps [start, end), over all calendars, in the
    // store's order.
    [[nodiscard]] virtual std::vector<StoredEvent> events(TimePoint start, TimePoint end) const = 0;
    // A short summary of the sources' state that differs whenever an event
    // may have been added, moved or removed since the last call; nothing when
    // the store cannot tell (its caller then fetches on a timer alone). Far
    // cheaper than a fetch, but it may block: called off the main thread.
    [[nodiscard]] virtual std::optional<std::string> changeStamp() const { return std::nullopt; }
    // Ends a call in flight on another thread at once, and makes every later
    // call answer at once as a store that cannot be reached does: for an
    // owner that is going away and must not wait for a slow calendar. Any
    // thread may call it.
    virtual void cancel() {}
};

}  // namespace platform

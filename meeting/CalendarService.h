// Reads the user's calendars and decides, every 30 s, whether a meeting with
// participants is about to start, is running or has just ended; the meeting
// manager acts on that verdict (`trigger`) and the home page shows `nextEvent`.
//
// Today's and tomorrow's timed events are fetched once, when access is
// granted, and kept for the rest of the run. Each check publishes at most one
// verdict, in the order ended, active, upcoming, none, and only when it
// changes; a verdict about the same event (by id) is published once. An
// occurrence of a recurring event has an id of its own, so a daily meeting's
// occurrences today and tomorrow are two events here, and each ends once.
// Confined to the main thread; given a runner, the store is read on it (a
// large calendar takes a while to expand) and the list is published whole on
// the main thread, where the meeting-state check then runs at once.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/TaskRunner.h"
#include "meeting/CalendarEvent.h"
#include "meeting/MeetingTrigger.h"
#include "platform/calendar/EventStore.h"
#include "platform/foundation/PlatformLog.h"
#include "platform/foundation/Published.h"
#include "platform/foundation/Scheduler.h"

namespace rilo {

class CalendarService {
public:
    using Log = std::function<void(platform::LogLevel, const std::string&)>;

    // Asks nothing, fetches nothing and starts no timer yet. Without `log`,
    // lines go to the system log under the category "Calendar". Without
    // `fetchRunner`, the store is read on the main thread.
    CalendarService(std::unique_ptr<platform::EventStore> eventStore, platform::Scheduler& scheduler, Log log = {},
                    std::unique_ptr<TaskRunner> fetchRunner = {});
    ~CalendarService();
    CalendarService(const CalendarService&) = delete;
    CalendarService& operator=(const CalendarService&) = delete;

    platform::Published<bool> hasAccess{false};
    platform::Published<std::vector<CalendarEvent>> todayEvents;
    // The event last published as active, until it is published as ended.
    platform::Published<std::optional<CalendarEvent>> currentMeeting;
    // The event last published as upcoming, until nothing is upcoming, running or current.
    platform::Published<std::optional<CalendarEvent>> upcomingMeeting;
    platform::Published<MeetingTrigger> trigger;

    // Asks the store for access; on a grant fetches the events and starts the
    // 30 s checks (the first runs at once) before it returns true. With a
    // fetch runner the events arrive later, and a check runs when they do.
    bool requestAccess();
    // Fetches today's and tomorrow's timed events when access was granted.
    // A fetch still running when a newer one starts, or when the service is
    // gone, publishes nothing; one that fails is logged and keeps the list.
    void refreshEvents();
    void stopPolling();

    // The first event, with or without participants, that starts after now.
    [[nodiscard]] std::optional<CalendarEvent> nextEvent() const;
    // Every event running now, with or without participants.
    [[nodiscard]] std::vector<CalendarEvent> activeEvents() const;
    [[nodiscard]] platform::EventAuthorizationStatus authorizationStatus() const;

private:
    void startPolling();
    void checkMeetingState();
    void publishEvents(std::vector<CalendarEvent> events);
    void logFetchFailure(std::exception_ptr failure);

    // Shared with a fetch running on the runner, which may outlive a refresh.
    std::shared_ptr<platform::EventStore> eventStore_;
    platform::Scheduler& scheduler_;
    Log log_;
    std::optional<platform::Subscription> pollTimer_;
    std::optional<std::string> lastEndedEventId_;
    std::uint64_t fetchGeneration_ = 0;
    // The poll timer and finished fetches reach the service only through
    // this, weakly.
    std::shared_ptr<CalendarService*> self_;
    // Last, so that it is stopped and joined first.
    std::unique_ptr<TaskRunner> fetchRunner_;
};

}  // namespace rilo

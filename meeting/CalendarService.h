// Reads the user's calendars and decides, every 30 s, whether a meeting with
// participants is about to start, is running or has just ended; the meeting
// manager acts on that verdict (`trigger`) and the home page shows `nextEvent`.
//
// Today's and tomorrow's timed events are fetched when access is granted and
// again whenever they may have changed: when the local day changes, when the
// store's change stamp differs from the one seen at the last fetch (looked at
// every 30 s), and at least every 5 minutes for stores that cannot tell.
// Wrenly runs for days from login, so a list read once would go stale. While
// access is refused the store is asked again every 30 s, since a calendar
// may appear after start-up, or its service answer only some time after
// login. Each check publishes at most one
// verdict, in the order ended, active, upcoming, none, and only when it
// changes; a verdict about the same event (by id) is published once. An
// occurrence of a recurring event has an id of its own, so a daily meeting's
// occurrences today and tomorrow are two events here, and each ends once.
//
// Confined to the main thread. Given a runner, everything that touches the
// store (the access question, the change stamp, the fetch) runs on it, since
// the desktop's calendar service may be slow to answer and a large calendar
// takes a while to expand; results come back through the scheduler. At most
// one such job is in flight: a reason to fetch that arrives meanwhile is
// served after it. Destroying the service stops the runner, which ends the
// store's call in flight at once; the store, whose last share usually goes
// with the service on the main thread, must then go without waiting for
// whatever it talks to. Without a runner all of it runs at once on the
// caller's thread.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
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
    using AccessAnswer = std::function<void(bool granted)>;

    // Asks nothing, fetches nothing and starts no timer yet. Without `log`,
    // lines go to the system log under the category "Calendar". Without
    // `fetchRunner`, the store is used on the main thread.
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
    // When the meeting-state check last ran. Assigned at every check, also
    // when nothing else changed: what is shown relative to now (which event
    // is next, and in how many minutes) follows the clock with the checks.
    platform::Published<platform::TimePoint> lastCheck;

    // Asks the store for access and hands the answer to `answered` on the main
    // thread: before this returns without a runner, later with one. On a grant
    // the events are fetched and the 30 s checks start (the first runs at
    // once, and again when the first list arrives from a runner). On a refusal
    // or an error the store is asked again every 30 s until it grants.
    void requestAccess(AccessAnswer answered = {});
    // Fetches today's and tomorrow's timed events when access was granted. A
    // fetch that fails is logged and keeps the list; one that ends after the
    // service is gone publishes nothing.
    void refreshEvents();
    // Ends the checks, the fetches they start and the repeated access questions.
    void stopPolling();
    // Told on the main thread as each 30 s check begins, before it looks at
    // the store or decides anything: the check's number (from 1, over the
    // service's life) and whether the store is still at an earlier job,
    // which the check's read then waits for. For a line in a log.
    using CheckStart = std::function<void(std::uint64_t check, bool storeBusy)>;
    void onCheckStart(CheckStart told) { checkStart_ = std::move(told); }

    // The first event, with or without participants, that starts after now.
    [[nodiscard]] std::optional<CalendarEvent> nextEvent() const;
    // Every event running now, with or without participants.
    [[nodiscard]] std::vector<CalendarEvent> activeEvents() const;
    // The answer of the last access request (refused before the first one),
    // so that asking never waits for the store.
    [[nodiscard]] platform::EventAuthorizationStatus authorizationStatus() const;

private:
    // What a finished store job hands back to the main thread.
    using Finish = std::function<void(CalendarService&)>;
    // Why the store is read: on a timer tick (a fetch when the day changed,
    // the list is 5 minutes old or the change stamp moved), or on demand.
    enum class Refresh { ifDue, always };

    void askAccess(bool repeated);
    void accessAnswered(std::optional<bool> granted, const std::string& error, bool repeated);
    void refresh(Refresh reason);
    void fetchDone(platform::TimePoint asOf);
    void fetchSucceeded(std::vector<CalendarEvent> events, std::optional<std::string> stamp, platform::TimePoint asOf);
    void serveWaitingJob();
    void useStore(std::function<Finish(platform::EventStore&, std::stop_token)> job);
    void startPolling();
    void checkMeetingState();
    void publishVerdict();
    void publishEvents(std::vector<CalendarEvent> events);
    void logFetchFailure(std::exception_ptr failure);

    // Shared with a job running on the runner, which may outlive a refresh.
    std::shared_ptr<platform::EventStore> eventStore_;
    platform::Scheduler& scheduler_;
    Log log_;
    std::optional<platform::Subscription> pollTimer_;
    std::optional<platform::Subscription> accessRetry_;
    std::optional<std::string> lastEndedEventId_;
    std::vector<AccessAnswer> accessAnswers_;
    // One store job at a time; what arrives meanwhile waits here.
    bool storeBusy_ = false;
    bool accessWaiting_ = false;
    bool accessWaitingIsRepeat_ = true;
    std::optional<Refresh> refreshWaiting_;
    // Of the last fetch: when it ran, the day it was for and the stamp seen
    // just before it read the store.
    std::optional<platform::TimePoint> fetchedAt_;
    std::optional<platform::TimePoint> fetchedDay_;
    std::optional<std::string> fetchedStamp_;
    bool firstListAfterGrant_ = false;
    CheckStart checkStart_;
    std::uint64_t checksBegun_ = 0;
    // The poll timer and finished jobs reach the service only through this,
    // weakly.
    std::shared_ptr<CalendarService*> self_;
    // Last, so that it is stopped and joined first.
    std::unique_ptr<TaskRunner> fetchRunner_;
};

}  // namespace rilo

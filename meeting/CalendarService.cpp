#include "meeting/CalendarService.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/RiloConstants.h"
#include "meeting/MeetingLinks.h"
#include "platform/calendar/LocalCalendar.h"
#include "platform/foundation/Uuid.h"

namespace rilo {

namespace {

constexpr platform::Seconds kPollInterval{30};
// How long a fetched list may stand at most, for stores whose change stamp
// cannot tell.
constexpr platform::Seconds kFetchInterval{5 * 60};
// How often a refused store is asked again: a calendar service that starts
// slowly at login should cost no more meetings than one check.
constexpr platform::Seconds kAccessRetryInterval = kPollInterval;

void systemCalendarLog(platform::LogLevel level, const std::string& message) {
    platform::systemLog(RiloConstants::bundleIdentifier, "Calendar", level, message);
}

bool hasParticipants(const CalendarEvent& event) {
    return !event.participants.empty();
}

CalendarEvent mapEvent(const platform::StoredEvent& stored) {
    CalendarEvent event;
    for (const auto& attendee : stored.attendees) event.participants.push_back(attendee.name.value_or(attendee.url));
    event.meetingURL = extractMeetingURL(stored.notes, stored.location, stored.url);
    event.id = stored.identifier ? *stored.identifier : platform::Uuid().uuidString();
    event.title = stored.title.value_or("Untitled Event");
    event.startDate = stored.startDate;
    event.endDate = stored.endDate;
    event.location = stored.location;
    event.notes = stored.notes;
    event.calendarName = stored.calendarTitle.value_or("");
    event.isAllDay = stored.isAllDay;
    return event;
}

// Why one fetch failed, for the log line.
std::string failureOf(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "an unknown error";
    }
}

// Today's and tomorrow's timed events, in order of their start.
std::vector<CalendarEvent> fetchTimedEvents(const platform::EventStore& store, platform::TimePoint now) {
    const auto start = platform::startOfDay(now);
    const auto end = platform::addingDays(start, 2).value_or(now);
    std::vector<CalendarEvent> events;
    for (const auto& stored : store.events(start, end))
        if (!stored.isAllDay) events.push_back(mapEvent(stored));
    std::stable_sort(events.begin(), events.end(),
                     [](const CalendarEvent& a, const CalendarEvent& b) { return a.startDate < b.startDate; });
    return events;
}

}  // namespace

CalendarService::CalendarService(std::unique_ptr<platform::EventStore> eventStore, platform::Scheduler& scheduler,
                                 Log log, std::unique_ptr<TaskRunner> fetchRunner)
    : eventStore_(std::move(eventStore)),
      scheduler_(scheduler),
      log_(log ? std::move(log) : Log(systemCalendarLog)),
      self_(std::make_shared<CalendarService*>(this)),
      fetchRunner_(std::move(fetchRunner)) {}

CalendarService::~CalendarService() {
    *self_ = nullptr;
}

void CalendarService::requestAccess(AccessAnswer answered) {
    if (answered) accessAnswers_.push_back(std::move(answered));
    askAccess(false);
}

void CalendarService::askAccess(bool repeated) {
    if (storeBusy_) {
        accessWaiting_ = true;
        accessWaitingIsRepeat_ = accessWaitingIsRepeat_ && repeated;
        return;
    }
    useStore([repeated](platform::EventStore& store, std::stop_token) -> Finish {
        std::optional<bool> granted;
        std::string error;
        try {
            granted = store.requestFullAccessToEvents();
        } catch (const std::exception& failure) {
            error = failure.what();
        } catch (...) {
            error = "an unknown error";
        }
        return [granted, error, repeated](CalendarService& self) { self.accessAnswered(granted, error, repeated); };
    });
}

void CalendarService::accessAnswered(std::optional<bool> granted, const std::string& error, bool repeated) {
    const bool open = granted.value_or(false);
    hasAccess = open;
    if (open) {
        accessRetry_.reset();
        log_(platform::LogLevel::info, "Calendar access granted");
        firstListAfterGrant_ = true;
        refresh(Refresh::always);
        startPolling();
    } else {
        // Asked again quietly: the refusal was logged when it was first given.
        if (!repeated) {
            log_(platform::LogLevel::error,
                 granted ? std::string("Calendar access denied") : "Calendar access error: " + error);
        }
        std::weak_ptr<CalendarService*> weak = self_;
        accessRetry_ = scheduler_.after(kAccessRetryInterval, [weak] {
            if (auto self = weak.lock(); self && *self) (*self)->askAccess(true);
        });
    }
    for (auto& answered : std::exchange(accessAnswers_, {})) answered(open);
}

void CalendarService::refreshEvents() {
    refresh(Refresh::always);
}

void CalendarService::refresh(Refresh reason) {
    if (!hasAccess.get()) return;
    if (storeBusy_) {
        if (!refreshWaiting_ || reason == Refresh::always) refreshWaiting_ = reason;
        return;
    }
    const auto now = scheduler_.clock().now();
    const bool dayChanged = !fetchedDay_ || *fetchedDay_ != platform::startOfDay(now);
    // Half a poll interval of slack, so that a timer firing a little early
    // does not push the fetch to the tick after.
    const bool listOld = !fetchedAt_ || now - *fetchedAt_ + kPollInterval / 2 >= kFetchInterval;
    const bool always = reason == Refresh::always || dayChanged || listOld;
    useStore([always, known = fetchedStamp_, now](platform::EventStore& store, std::stop_token stop) -> Finish {
        // Read before the events, so that a change made during the fetch
        // shows as a change next time.
        std::optional<std::string> stamp;
        try {
            stamp = store.changeStamp();
        } catch (...) {
            // Taken as a store that cannot tell.
        }
        if (stop.stop_requested() || (!always && (!stamp || stamp == known))) return [](CalendarService&) {};
        try {
            auto events = std::make_shared<std::vector<CalendarEvent>>(fetchTimedEvents(store, now));
            return [events, stamp, now](CalendarService& self) { self.fetchSucceeded(std::move(*events), stamp, now); };
        } catch (...) {
            // A fetch that fails (out of memory, say) leaves the list as it
            // was until the next reason to fetch.
            return [failure = std::current_exception(), now](CalendarService& self) {
                self.fetchDone(now);
                self.logFetchFailure(failure);
            };
        }
    });
}

void CalendarService::fetchDone(platform::TimePoint asOf) {
    fetchedAt_ = asOf;
    fetchedDay_ = platform::startOfDay(asOf);
}

void CalendarService::fetchSucceeded(std::vector<CalendarEvent> events, std::optional<std::string> stamp,
                                     platform::TimePoint asOf) {
    fetchDone(asOf);
    fetchedStamp_ = std::move(stamp);
    publishEvents(std::move(events));
    // The first list is checked when it arrives, so a meeting already running
    // at the grant is announced at once; later lists wait for the next
    // check, which keeps the checks 30 s apart.
    if (std::exchange(firstListAfterGrant_, false) && pollTimer_) checkMeetingState();
}

void CalendarService::serveWaitingJob() {
    if (storeBusy_) return;
    if (std::exchange(accessWaiting_, false)) return askAccess(std::exchange(accessWaitingIsRepeat_, true));
    if (const auto reason = std::exchange(refreshWaiting_, std::nullopt)) refresh(*reason);
}

void CalendarService::useStore(std::function<Finish(platform::EventStore&, std::stop_token)> job) {
    storeBusy_ = true;
    if (!fetchRunner_) {
        Finish finish;
        try {
            finish = job(*eventStore_, {});
        } catch (...) {
            storeBusy_ = false;
            throw;
        }
        storeBusy_ = false;
        finish(*this);
        serveWaitingJob();
        return;
    }
    std::weak_ptr<CalendarService*> weak = self_;
    fetchRunner_->run([store = eventStore_, job = std::move(job), weak, scheduler = &scheduler_](std::stop_token stop) {
        // Quit stops the runner: the store's call in flight ends at once
        // rather than when a calendar that does not answer gives up.
        const std::stop_callback cancel(stop, [&store] { store->cancel(); });
        const auto handBack = [weak](const Finish& finish) {
            auto self = weak.lock();
            if (!self || !*self) return;
            (*self)->storeBusy_ = false;
            if (finish) finish(**self);
            (*self)->serveWaitingJob();
        };
        // Nothing may leave the job: an exception would end the process.
        try {
            auto finish = job(*store, stop);
            if (stop.stop_requested()) return;  // the service is going away
            scheduler->post([handBack, finish = std::move(finish)] { handBack(finish); });
        } catch (...) {
            // The result could not be handed on (memory is short); free the
            // store for the next job at least.
            try {
                scheduler->post([handBack] { handBack(Finish{}); });
            } catch (...) {
            }
        }
    });
}

void CalendarService::logFetchFailure(std::exception_ptr failure) {
    log_(platform::LogLevel::error, "Calendar fetch failed, keeping the events fetched before: " + failureOf(failure));
}

void CalendarService::publishEvents(std::vector<CalendarEvent> events) {
    const auto count = events.size();
    todayEvents = std::move(events);
    log_(platform::LogLevel::info, "Fetched " + std::to_string(count) + " events for today/tomorrow");
}

void CalendarService::stopPolling() {
    pollTimer_.reset();
    accessRetry_.reset();
}

void CalendarService::startPolling() {
    pollTimer_.reset();
    std::weak_ptr<CalendarService*> weak = self_;
    pollTimer_ = scheduler_.every(kPollInterval, [weak] {
        auto self = weak.lock();
        if (!self || !*self) return;
        ++(*self)->checksBegun_;
        if ((*self)->checkStart_) (*self)->checkStart_((*self)->checksBegun_, (*self)->storeBusy_);
        // Without a runner the fetch ends here, so the check sees its list.
        (*self)->refresh(Refresh::ifDue);
        (*self)->checkMeetingState();
    });
    checkMeetingState();
}

void CalendarService::checkMeetingState() {
    publishVerdict();
    lastCheck = scheduler_.clock().now();
}

void CalendarService::publishVerdict() {
    const auto& clock = scheduler_.clock();
    const auto events = todayEvents.get();
    const auto running = std::find_if(events.begin(), events.end(), [&](const CalendarEvent& event) {
        return hasParticipants(event) && event.isHappening(clock);
    });
    const auto upcoming = std::find_if(events.begin(), events.end(), [&](const CalendarEvent& event) {
        return hasParticipants(event) && event.isUpcoming(clock);
    });
    const auto current = currentMeeting.get();

    // An event already published as ended is not ended again, even when a
    // second event with its id is current now.
    if (current && !current->isHappening(clock) && lastEndedEventId_ != current->id) {
        lastEndedEventId_ = current->id;
        trigger = MeetingTrigger::ended(*current);
        currentMeeting = std::nullopt;
        log_(platform::LogLevel::info, "Meeting ended: " + current->title);
        return;
    }
    if (running != events.end() && (!current || current->id != running->id)) {
        currentMeeting = *running;
        trigger = MeetingTrigger::active(*running);
        log_(platform::LogLevel::info, "Meeting active: " + running->title);
        return;
    }
    const auto announced = upcomingMeeting.get();
    if (upcoming != events.end() && (!announced || announced->id != upcoming->id)) {
        upcomingMeeting = *upcoming;
        trigger = MeetingTrigger::upcoming(*upcoming);
        log_(platform::LogLevel::info,
             "Meeting upcoming in " + std::to_string(upcoming->minutesUntilStart(clock)) + "m: " + upcoming->title);
        return;
    }
    if (running == events.end() && !current && upcoming == events.end()) {
        upcomingMeeting = std::nullopt;
        if (trigger.get().kind() != MeetingTrigger::Kind::none) trigger = MeetingTrigger::none();
    }
}

std::optional<CalendarEvent> CalendarService::nextEvent() const {
    const auto events = todayEvents.get();
    const auto now = scheduler_.clock().now();
    const auto next =
        std::find_if(events.begin(), events.end(), [&](const CalendarEvent& event) { return event.startDate > now; });
    if (next == events.end()) return std::nullopt;
    return *next;
}

std::vector<CalendarEvent> CalendarService::activeEvents() const {
    std::vector<CalendarEvent> active;
    for (const auto& event : todayEvents.get())
        if (event.isHappening(scheduler_.clock())) active.push_back(event);
    return active;
}

platform::EventAuthorizationStatus CalendarService::authorizationStatus() const {
    return hasAccess.get() ? platform::EventAuthorizationStatus::fullAccess
                           : platform::EventAuthorizationStatus::denied;
}

}  // namespace rilo

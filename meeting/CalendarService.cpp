#include "meeting/CalendarService.h"

#include <algorithm>
#include <exception>

#include "core/RiloConstants.h"
#include "meeting/MeetingLinks.h"
#include "platform/calendar/LocalCalendar.h"
#include "platform/foundation/Uuid.h"

namespace rilo {

namespace {

constexpr platform::Seconds kPollInterval{30};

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

bool CalendarService::requestAccess() {
    bool granted = false;
    try {
        granted = eventStore_->requestFullAccessToEvents();
    } catch (const std::exception& error) {
        log_(platform::LogLevel::error, std::string("Calendar access error: ") + error.what());
        hasAccess = false;
        return false;
    }
    hasAccess = granted;
    if (!granted) {
        log_(platform::LogLevel::error, "Calendar access denied");
        return false;
    }
    log_(platform::LogLevel::info, "Calendar access granted");
    refreshEvents();
    startPolling();
    return true;
}

void CalendarService::refreshEvents() {
    if (!hasAccess.get()) return;
    const auto now = scheduler_.clock().now();
    // A fetch that fails (out of memory, say) leaves the list as it was.
    if (!fetchRunner_) {
        std::vector<CalendarEvent> events;
        try {
            events = fetchTimedEvents(*eventStore_, now);
        } catch (...) {
            logFetchFailure(std::current_exception());
            return;
        }
        publishEvents(std::move(events));
        return;
    }
    const auto generation = ++fetchGeneration_;
    std::weak_ptr<CalendarService*> weak = self_;
    fetchRunner_->run([store = eventStore_, now, generation, weak, scheduler = &scheduler_](std::stop_token) {
        // Nothing may leave the job: an exception would end the process.
        try {
            std::shared_ptr<std::vector<CalendarEvent>> events;
            std::exception_ptr failure;
            try {
                events = std::make_shared<std::vector<CalendarEvent>>(fetchTimedEvents(*store, now));
            } catch (...) {
                failure = std::current_exception();
            }
            scheduler->post([weak, generation, events, failure] {
                auto self = weak.lock();
                if (!self || !*self) return;
                if (failure) return (*self)->logFetchFailure(failure);
                if ((*self)->fetchGeneration_ != generation) return;
                (*self)->publishEvents(std::move(*events));
                if ((*self)->pollTimer_) (*self)->checkMeetingState();
            });
        } catch (...) {
            // Not even the failure could be handed on (memory is short); the
            // list stays as it was.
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
}

void CalendarService::startPolling() {
    pollTimer_.reset();
    std::weak_ptr<CalendarService*> weak = self_;
    pollTimer_ = scheduler_.every(kPollInterval, [weak] {
        if (auto self = weak.lock(); self && *self) (*self)->checkMeetingState();
    });
    checkMeetingState();
}

void CalendarService::checkMeetingState() {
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
    return eventStore_->authorizationStatus();
}

}  // namespace rilo

// A calendar of its own in the desktop's calendar service, for a test: made
// on construction (kept locally by the service, or on a CalDAV server), filled
// through libecal as calendar programs fill one, and removed on destruction.
// Failures throw std::runtime_error (an operation on the events, a
// CalendarOperationFailed); a calendar that cannot be removed is told through
// reportFailure, naming it.
//
// A test reads every calendar of the service, so making one first clears the
// service of calendars that tests which have ended left behind (each is
// said), and throws, naming it, when the service holds a calendar that no
// test made, which is left as it is.
#pragma once

#include <cstddef>
#include <memory>
#include <source_location>
#include <stdexcept>
#include <string>

namespace servicetest {

// An operation on a test calendar's events that the service refused or did
// not answer (its client gives up after a while). The test framework takes
// a thrown exception for a failure of no line, so what() begins with the
// test's line that asked, "file:line: ", and names the operation and the
// service's error.
class CalendarOperationFailed : public std::runtime_error {
public:
    CalendarOperationFailed(const std::string& operation, const std::string& error, const std::source_location& where);
};

class ServiceCalendar {
public:
    struct CalDav {
        std::string host;
        int port = 0;
        std::string path;  // of the calendar collection, such as "/ann/work/"
    };

    explicit ServiceCalendar(const std::string& displayName);
    ServiceCalendar(const std::string& displayName, const CalDav& server);
    ~ServiceCalendar();
    ServiceCalendar(const ServiceCalendar&) = delete;
    ServiceCalendar& operator=(const ServiceCalendar&) = delete;

    // Each operation on the events throws CalendarOperationFailed naming
    // `where`, the line that asked: a helper that asks on a test's behalf
    // passes on the test's line.

    // Stores every component of a VCALENDAR (zones, series and their
    // occurrences), as an import does.
    void import(const std::string& calendarText, const std::source_location& where = std::source_location::current());
    // Stores one new VEVENT (and the VTIMEZONE it names, when given first in
    // `zoneText`).
    void create(const std::string& eventText, const std::string& zoneText = "",
                const std::source_location& where = std::source_location::current());
    // Replaces one occurrence of a series by a VEVENT with its RECURRENCE-ID,
    // or a single event by a VEVENT of its UID.
    void changeOccurrence(const std::string& eventText,
                          const std::source_location& where = std::source_location::current());
    // Removes one occurrence of a series, as "delete this occurrence" does.
    void removeOccurrence(const std::string& uid, const std::string& recurrenceId,
                          const std::source_location& where = std::source_location::current());
    // Removes a series whole, or a single event, as "delete all occurrences" does.
    void removeSeries(const std::string& uid, const std::source_location& where = std::source_location::current());
    // Removes a series itself by its UID alone, leaving the occurrences moved
    // out of it.
    void removeSeriesLeavingMovedOccurrences(const std::string& uid,
                                             const std::source_location& where = std::source_location::current());
    // Waits until the service has told every view of the calendar of each
    // change made so far, which it does a moment after storing it: stores an
    // event of its own, far from any span read, and waits until a view of
    // its own is told of it.
    void waitUntilViewsAreTold(const std::source_location& where = std::source_location::current());
    // Syncs with the server, and waits until the service holds `count` events.
    void syncUntil(std::size_t count, const std::source_location& where = std::source_location::current());
    [[nodiscard]] std::string uid() const;
    // The calendar's object on the session bus, whose notices tell its clients of changes.
    [[nodiscard]] std::string objectPath() const;
    // The change stamp this client was last told; one notice tells it to
    // every client of the calendar.
    [[nodiscard]] std::string revision() const;

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// Tells a failure that cannot be thrown, such as a calendar left in the
// service by a destructor: the tests fail the running test with it. Defined
// by each program that uses these calendars.
void reportFailure(const std::string& message);

// How many calendars the service's registry lists as enabled, leaving out the
// address book's birthdays, which hold no meetings.
std::size_t enabledCalendarCount();

// A local calendar of the service whose backend never finishes opening until
// released: its file is a FIFO that nobody writes, so the backend waits in
// reading it, as one on a share or a server that does not answer waits. The
// calendar is only listed here, and opened only to be removed, once released
// on destruction.
class HungCalendar {
public:
    explicit HungCalendar(const std::string& displayName);
    ~HungCalendar();
    HungCalendar(const HungCalendar&) = delete;
    HungCalendar& operator=(const HungCalendar&) = delete;

    // Ends the backend's wait: its file reads as empty from then on.
    void release();

private:
    std::string uid_;
    std::string displayName_;
    std::string folder_;
    std::string file_;
};

}  // namespace servicetest

// What the test session's bus carried for one calendar while a test watched:
// the service's notices of the calendar's changed revision, and the service's
// bus names changing hands (a factory that restarts, a backend that ends),
// each with the time it came, beside moments the test marks. A test that
// waits for a client to take a change says with it whether the service sent
// the change's notice at all, and when, or went away meanwhile.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace servicetest {

class CalendarBusNotices {
public:
    // Listens on the session bus for the notices of the calendar object at
    // `objectPath` (see ServiceCalendar::objectPath). Throws
    // std::runtime_error when the bus cannot be reached.
    explicit CalendarBusNotices(const std::string& objectPath);
    ~CalendarBusNotices();
    CalendarBusNotices(const CalendarBusNotices&) = delete;
    CalendarBusNotices& operator=(const CalendarBusNotices&) = delete;

    // Notes a moment of the test, such as a process stopped, among what the bus carried.
    void mark(const std::string& what);
    // Whether a notice said that the calendar's revision is `revision`, and
    // when it came, told from the first mark; then everything seen and
    // marked, in order, one a line.
    [[nodiscard]] std::string report(const std::string& revision) const;

private:
    struct Watch;
    std::unique_ptr<Watch> watch_;
};

}  // namespace servicetest

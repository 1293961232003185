// The calendar factory of the test session's own bus, and every process it
// started, stopped (SIGSTOP) while an object of this type lives, so that the
// registry still lists the calendars but none of them answers; continued
// (SIGCONT) on destruction. Only the processes that run on this process's
// session bus are touched. Throws std::runtime_error when there is none.
#pragma once

#include <sys/types.h>

#include <vector>

namespace servicetest {

class StoppedCalendarFactory {
public:
    StoppedCalendarFactory();
    ~StoppedCalendarFactory();
    StoppedCalendarFactory(const StoppedCalendarFactory&) = delete;
    StoppedCalendarFactory& operator=(const StoppedCalendarFactory&) = delete;

private:
    std::vector<pid_t> stopped_;
};

}  // namespace servicetest

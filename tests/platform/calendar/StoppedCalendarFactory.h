// The calendar factory of the test session's own bus, and every process it
// started, stopped (SIGSTOP) while an object of this type lives, so that the
// registry still lists the calendars but none of them answers; continued
// (SIGCONT) on destruction. Only the processes that run on this process's
// session bus are touched. Throws std::runtime_error when there is none.
//
// Likewise the registry of the calendars (evolution-source-registry), which
// every client asks first for the calendars there are.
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

// The other tests share the session: the registry is continued also when a
// test fails, and by whichever process stopped it.
class StoppedRegistry {
public:
    StoppedRegistry();
    ~StoppedRegistry();
    StoppedRegistry(const StoppedRegistry&) = delete;
    StoppedRegistry& operator=(const StoppedRegistry&) = delete;

    // Lets the registry answer again before the end.
    void resume();

private:
    std::vector<pid_t> stopped_;
};

}  // namespace servicetest

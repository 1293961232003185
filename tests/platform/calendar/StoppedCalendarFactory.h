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

#include <string>
#include <vector>

namespace servicetest {

// Processes stopped (SIGSTOP) while an object of this type lives and continued
// when it goes. A process of the tests that is killed (a test runner's time
// limit) runs no destructor: a watcher it starts continues them then, as
// every later test of the session would otherwise meet a service that never
// answers. Throws std::runtime_error when the watcher cannot be started,
// before anything is stopped.
class StoppedProcesses {
public:
    explicit StoppedProcesses(std::vector<pid_t> processes);
    ~StoppedProcesses();
    StoppedProcesses(const StoppedProcesses&) = delete;
    StoppedProcesses& operator=(const StoppedProcesses&) = delete;

    void resume();
    // Names each process that is no longer stopped (continued by another,
    // ended); empty while all are.
    [[nodiscard]] std::string notStopped() const;

private:
    std::vector<pid_t> stopped_;
    int watched_ = -1;  // the watcher reads this pipe's other end to its close
};

class StoppedCalendarFactory {
public:
    StoppedCalendarFactory();
    ~StoppedCalendarFactory();
    StoppedCalendarFactory(const StoppedCalendarFactory&) = delete;
    StoppedCalendarFactory& operator=(const StoppedCalendarFactory&) = delete;

    [[nodiscard]] std::string notStopped() const { return stopped_.notStopped(); }

private:
    StoppedProcesses stopped_;
};

// Kills the calendar factory of the test session's own bus and every process
// it started (SIGKILL), as a factory that crashes, and returns once each has
// ended; the bus starts the factory anew when it is next asked for a
// calendar. Throws std::runtime_error when there is none, or naming one that
// did not end.
void killCalendarFactory();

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
    StoppedProcesses stopped_;
};

}  // namespace servicetest

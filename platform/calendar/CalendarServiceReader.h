// Reading one open calendar of the calendar service for a span. Each read of
// the link asks every open calendar on a thread of its own, made here, with a
// main context of its own, so that a calendar that is slow to answer holds no
// other up. The link's thread starts the readers and waits for them, up to
// the read's deadline, in its own context, which a reader wakes when it ends.
#pragma once

#include <libecal/libecal.h>

#include <atomic>
#include <exception>
#include <string>
#include <thread>

namespace platform::calendar_service {

// What one calendar answered to a read; `partial` when the service gave
// only part of it at every reading until the deadline, or a few times over.
struct CalendarAnswer {
    enum class Kind { text, notInTime, partial, lost, failed };
    Kind kind = Kind::failed;
    std::string text;        // of `text`: the calendar's events as one VCALENDAR
    std::string failure;     // of `failed`
    bool readAgain = false;  // of `text`: an earlier reading gave only part of it
};

// One calendar's answer, asked on a thread of its own. An exception there is
// that calendar's failure.
class CalendarReader {
public:
    // Asks `client` for the events `query` selects, until `cancellable`
    // fires; wakes `waiter` once the answer is in.
    CalendarReader(std::string uid, ECalClient* client, std::string query, GCancellable* cancellable,
                   GMainContext* waiter);
    ~CalendarReader();
    CalendarReader(const CalendarReader&) = delete;
    CalendarReader& operator=(const CalendarReader&) = delete;

    [[nodiscard]] const std::string& uid() const { return uid_; }
    [[nodiscard]] bool done() const { return done_.load(); }
    // Waits for the thread, then hands its answer over.
    [[nodiscard]] CalendarAnswer takeAnswer();

private:
    std::string uid_;
    std::string query_;
    CalendarAnswer answer_;
    std::exception_ptr failure_;
    std::atomic<bool> done_ = false;
    std::thread thread_;
};

}  // namespace platform::calendar_service

// Reading one open calendar of the calendar service for a span. Each read of
// the link asks every open calendar on a thread of its own, made here, with a
// main context of its own, so that a calendar that is slow to answer holds no
// other up. The link's thread starts the readers and waits for them, up to
// the read's deadline and no longer, in its own context, which a reader wakes
// when it ends.
#pragma once

#include <libecal/libecal.h>

#include <atomic>
#include <exception>
#include <memory>
#include <string>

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

// One calendar's answer, asked on a thread of its own, which shares the
// reader. Starting the calendar's view is a call that no cancellable reaches
// (it waits for the service or for the bus's own timeout), so a reader may
// outlive its read and the link: its thread holds its own references to what
// it uses (the client, the cancellable, the waiter's context), and its answer
// is taken once it comes. An exception there is that calendar's failure.
class CalendarReader {
    struct Made {};  // only `start` makes readers

public:
    static constexpr const char* kThreadName = "calendar read";

    // Asks `client` for the events `query` selects, until `cancellable`
    // fires; wakes `waiter` once the answer is in.
    [[nodiscard]] static std::shared_ptr<CalendarReader> start(std::string uid, ECalClient* client, std::string query,
                                                               GCancellable* cancellable, GMainContext* waiter);
    CalendarReader(Made, std::string uid, std::string query) : uid_(std::move(uid)), query_(std::move(query)) {}
    CalendarReader(const CalendarReader&) = delete;
    CalendarReader& operator=(const CalendarReader&) = delete;

    [[nodiscard]] const std::string& uid() const { return uid_; }
    [[nodiscard]] bool done() const { return done_.load(); }
    // Hands its answer over, once done.
    [[nodiscard]] CalendarAnswer takeAnswer();

private:
    std::string uid_;
    std::string query_;
    CalendarAnswer answer_;
    std::exception_ptr failure_;
    std::atomic<bool> done_ = false;
};

}  // namespace platform::calendar_service

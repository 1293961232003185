// What the calendar service's store asks of the desktop's calendar service,
// behind a shared library of its own (libwrenly_calendar_service.so) that the
// store opens with dlopen at its first call. The service's client library
// brings about a dozen more (the mail store's, NSS, an HTTP client), which
// would otherwise be mapped at every start of Wrenly before its first window;
// opened this way they load on the calendar's worker thread, and a machine
// without them still reads its calendar files. Only standard types cross the
// boundary; the library and the application come from one build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/PlatformLog.h"

namespace platform::calendar_service {

// One calendar's events of a span, as iCalendar text, with its display name.
struct CalendarText {
    std::string name;
    std::string text;
};

// What one read gave: every calendar's events, and whether each calendar
// answered this read itself. A calendar that did not, and gave the events of
// its last answer or none, may have changed since; its owner reads again.
struct Reading {
    std::vector<CalendarText> calendars;
    bool current = true;
};

// One connection to the service. Each call blocks for at most the answer
// timeout in all, and a second more when the service holds the link's thread
// past it; it connects (again) when needed, and is made by one
// thread at a time, which need not be the same one each time. Between calls, a
// thread of the link's own takes in what the service sends, so a calendar
// that opens after a call gave up waiting for it is open at the next call.
// Destroying the link waits for none of the service: a thread that the
// service still holds (the link's own, or one that reads a calendar) is left
// to end once it lets go, and said to the link's owner (see `EntryPoint`).
class Link {
public:
    virtual ~Link() = default;
    // How many of the service's enabled calendars are open, once one is or
    // none is still being waited for; nothing when it does not answer, which
    // includes a service none of whose enabled calendars opens.
    [[nodiscard]] virtual std::optional<std::size_t> calendarCount() = 0;
    // Every open calendar's events of the span, the calendars asked side by
    // side; one that does not answer in time gives the events it gave last,
    // by the deadline, also when the service holds its reader past it, and
    // the reading is not current. So does each when the link's own thread
    // does not answer in time, unless the last call that ended found the
    // service not answering or gone.
    // A calendar that has not opened yet holds no read up past the first
    // deadline it misses, and is read once it is open. Nothing when the
    // service does not answer (none of its calendars gives an answer or
    // earlier events), or went away while it was read and does not answer
    // again.
    [[nodiscard]] virtual std::optional<Reading> read(TimePoint start, TimePoint end) = 0;
    // The calendars and their revisions; nothing when the service does not
    // answer.
    [[nodiscard]] virtual std::optional<std::string> stamp() = 0;
    // Ends the call in flight at once, and makes every later call answer
    // nothing at once: for an owner that is going away. Any thread may call
    // it, also while another thread is in a call.
    virtual void stop() = 0;
};

using Log = std::function<void(LogLevel, const std::string&)>;

inline constexpr int kInterfaceVersion = 4;
inline constexpr const char* kEntryPointName = "wrenlyCalendarServiceLink";
// Makes `link` and returns true when `interfaceVersion` is the library's own.
// Timeouts in milliseconds: how long one answer may take, and how often a
// calendar kept on a server is asked to sync. `leftRunning` is called, on the
// destroying thread, when the link's destruction leaves its thread running:
// the process must then end without running static destructors, which that
// thread could reach. `log` may be called from the link's thread after that,
// and must say nothing once its owner is gone.
using EntryPoint = bool (*)(int interfaceVersion, const Log& log, std::int64_t answerTimeout,
                            std::int64_t remoteRefresh, const std::function<void()>& leftRunning,
                            std::unique_ptr<Link>& link);

}  // namespace platform::calendar_service

// The link's connection to the calendar service: the registry of calendars,
// which of them are enabled, which are open and which are being opened. All
// of it runs on the link's thread (CalendarServiceThread.h), in the link's
// main context: an opening goes on there between calls, for as long as its
// backend takes, and a calendar that opens is taken in by the next call. The
// calls of the link wait for it: each connects first, and waits for the
// openings at most up to its deadline. Only its outage report is shared with
// the link's callers, who say an outage that holds the thread past a
// deadline.
#pragma once

#include <libecal/libecal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/calendar/CalendarServiceGlib.h"
#include "platform/calendar/CalendarServiceLink.h"
#include "platform/calendar/CalendarServiceThread.h"

namespace platform::calendar_service {

struct Timing {
    std::chrono::milliseconds answerTimeout;
    std::chrono::milliseconds remoteRefresh;
};

// One open calendar, with what its reads left behind.
struct OpenCalendar {
    GObjectPtr<EClient> client;
    std::string name;
    std::unique_ptr<bool> died;  // set by the client's "backend-died"
    std::optional<std::chrono::steady_clock::time_point> lastRefresh;
    std::optional<std::string> lastText;  // of its last answer
    bool silenceReported = false;         // since its last answer
    bool readAgainReported = false;       // since it last answered whole at once
    // Whether the client's copy of its revision has caught up with the
    // calendar's own since it opened (see the link's stamp).
    bool revisionCaughtUp = false;
    std::chrono::steady_clock::time_point opened = std::chrono::steady_clock::now();
};
using OpenCalendars = std::map<std::string, OpenCalendar>;

class Openings;

// Says that the service does not answer, once until it answers again; from
// any thread. A service that answered before and is late now is said apart
// from one whose calendars are not read at all, since the events of its last
// answers still stand in for it.
class OutageReport {
public:
    explicit OutageReport(Log log) : log_(std::move(log)) {}
    void report(const std::string& failure);
    void reportKeeping(const std::string& failure);
    void answered() {
        reported_ = false;
        keepingReported_ = false;
    }

private:
    Log log_;
    std::atomic<bool> reported_ = false;
    std::atomic<bool> keepingReported_ = false;
};

class Connection {
public:
    // `context` is the link's, run by the calling thread from now on.
    Connection(Log log, Timing timing, Interruption& interruption, OutageReport& outage, GMainContext* context);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    enum class Connected { yes, no, cut };
    // Connects the registry, starts opening every enabled calendar that is
    // neither open nor being opened, and takes in the calendars that opened
    // since. `no`, said once, when the registry does not answer; `cut` when
    // the call's cancellable fired before the bus told whether it does: the
    // call's own deadline, which says nothing of the service, so the
    // registry and the calendars are kept and nothing is said. Waits for no
    // opening.
    Connected connect(GCancellable* cancellable);

    // Runs the context until every awaited opening has ended, `opened` says
    // true of a calendar that opened meanwhile, or the deadline passes; the
    // openings it then still awaits are no longer waited for, and said once
    // each. `opened` hears of every calendar that opens meanwhile.
    void awaitOpenings(GCancellable* cancellable,
                       const std::function<bool(const std::string& uid, OpenCalendar& calendar)>& opened);

    [[nodiscard]] OpenCalendars& calendars() { return calendars_; }
    [[nodiscard]] bool anyEnabled() const { return !enabled_.empty(); }

    // Said once until the service answers again.
    void reportOutage(const std::string& failure) { outage_.report(failure); }

    // Forgets the registry and every calendar, to connect anew next time.
    void drop();

private:
    // Takes in the calendars whose opening has ended: those that opened,
    // whose uids it returns, and says once why the others did not.
    std::vector<std::string> takeOpened();
    OpenCalendars::iterator forget(OpenCalendars::iterator calendar);
    // The bus's unique name of the registry's service; empty when it has
    // none, nothing when `cancellable` cut the question short. With
    // `start`, the bus is asked to start it first.
    [[nodiscard]] std::optional<std::string> registryOwner(GCancellable* cancellable, bool start) const;

    Log log_;
    Timing timing_;
    Interruption& interruption_;
    OutageReport& outage_;
    GMainContext* context_;
    GObjectPtr<ESourceRegistry> registry_;
    std::set<std::string> enabled_;  // at the last connect
    OpenCalendars calendars_;
    std::unique_ptr<Openings> openings_;
    std::set<std::string> unreadable_;  // calendars whose failure to open was logged
    std::string owner_;                 // the registry service's name on the bus when it was connected
};

}  // namespace platform::calendar_service

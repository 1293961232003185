// The event store over the desktop's calendar service (Evolution Data Server):
// every enabled calendar it serves, whatever keeps it (local, CalDAV, online
// accounts). Each calendar is asked for the span only; what it answers goes
// to one CalendarFetch as iCalendar text, so events read exactly as the same
// events read from files, under the same limits.
//
// The service's client libraries are loaded at the first call, never at
// start-up (see CalendarServiceLink.h). The service is never waited for
// without a bound: a call gives up after `answerTimeout` in all (and a
// second more when the service holds the link's thread past it), and
// `cancel()` ends it at once. A service that is not installed or does not
// answer (none of its enabled calendars gives an answer or earlier events) is
// logged once and answers no events; a calendar that does not answer gives
// the events it gave last, and one that does not open costs the others
// nothing and is read once it opens. A service that goes away or comes back
// is picked up again at the next call. Calls may come
// from any thread, also at the same time: the store owns its GLib state and
// serves one call at a time.
//
// Destroying the store waits for none of the service. A call that the
// service holds where its cancellable does not reach (setting up the
// calendars' registry, or starting a calendar's view, waits for the bus's
// own timeout) is left to the link's thread or to the calendar's reader,
// which says nothing from then on; a store that goes while one is at work is
// counted by linksLeftRunning(): the process must then end without running
// static destructors (std::_Exit), as with the task runner's stuck jobs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/calendar/EventStore.h"
#include "platform/foundation/PlatformLog.h"

namespace platform {

namespace calendar_service {
class Link;
}

class EdsEventStore final : public EventStore {
public:
    using Log = std::function<void(LogLevel, const std::string&)>;

    struct Timing {
        // How long one call, connecting to the service and its calendars and
        // their answers included, may take.
        std::chrono::milliseconds answerTimeout{5000};
        // How often a calendar kept on a server is asked to sync with it (the
        // service would otherwise sync only every hour or so).
        std::chrono::milliseconds remoteRefresh{std::chrono::seconds(60)};
    };

    // Without `log`, lines go to the system log under the category "Calendar".
    explicit EdsEventStore(Log log = {});
    EdsEventStore(Log log, Timing timing);
    ~EdsEventStore() override;
    EdsEventStore(const EdsEventStore&) = delete;
    EdsEventStore& operator=(const EdsEventStore&) = delete;

    // Granted when the service answers with at least one enabled calendar.
    [[nodiscard]] bool requestFullAccessToEvents() override;
    [[nodiscard]] EventAuthorizationStatus authorizationStatus() const override;
    [[nodiscard]] std::vector<StoredEvent> events(TimePoint start, TimePoint end) const override;
    // The calendars and their revisions; it changes with every event the
    // service stores, and a server's changes once a sync brought them in.
    // The revisions come from what the clients keep, also while the
    // calendars do not answer a read: a read that did not get every
    // calendar's own answer (one gave the events of its last answer, or
    // none, or the service gave nothing) is no answer for the stamp before
    // it. The stamp after such a read differs from every stamp before, so a
    // caller that reads on a new stamp reads again, until a read gets every
    // calendar's answer.
    [[nodiscard]] std::optional<std::string> changeStamp() const override;
    // Also silences the store: a call that the cancel ended is no failure of
    // the service's, and nothing after it is worth a line.
    void cancel() override;

    // How many stores of this process have left their link's thread running
    // at their destruction so far.
    [[nodiscard]] static std::size_t linksLeftRunning();

    // The change stamp while the service does not answer.
    static constexpr const char* unavailableStamp = "unavailable";

    // The events, or nothing when the service does not answer.
    [[nodiscard]] std::optional<std::vector<StoredEvent>> read(TimePoint start, TimePoint end) const;
    // How many enabled calendars the service serves, or nothing when it does
    // not answer.
    [[nodiscard]] std::optional<std::size_t> calendarCount() const;

private:
    // The link to the service, opened at the first call (under the lock);
    // null when its library cannot be loaded.
    calendar_service::Link* link() const;

    struct Quiet;
    std::shared_ptr<Quiet> quiet_;  // once cancelled or destroyed
    Log log_;
    Timing timing_;
    mutable std::mutex mutex_;
    mutable std::unique_ptr<calendar_service::Link> link_;
    mutable bool linkFailed_ = false;
    mutable std::uint64_t readsNotCurrent_ = 0;
    // Apart from `mutex_`, which a call in flight holds: the link once it is
    // open, for `cancel()`, and whether it was called.
    mutable std::mutex cancelMutex_;
    mutable calendar_service::Link* openLink_ = nullptr;
    bool cancelled_ = false;
};

}  // namespace platform

// The calendar service's link: the desktop's calendar service read through
// libecal, built into libwrenly_calendar_service.so. The calling thread of
// each call hands it to the link's own thread (CalendarServiceThread.h) and
// waits for it up to one deadline for the whole call; the calls' bodies here
// run on that thread, on the connection (CalendarServiceConnection.h), and a
// read asks the open calendars side by side, each through a reader of its
// own (CalendarServiceReader.h). `stop()` runs on the thread that calls it.
//
// A service call that ignores its cancellable holds the link's thread past a
// deadline, and may hold it past the link's end: what the thread runs owns
// what it uses with it (`LinkWork`), the link's end leaves the thread to
// finish it, and the link's owner hears of a thread left running.
#include "platform/calendar/CalendarServiceLink.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include "platform/calendar/CalendarServiceConnection.h"
#include "platform/calendar/CalendarServiceReader.h"
#include "platform/calendar/CalendarServiceThread.h"
#include "platform/foundation/UtcStamp.h"

namespace platform::calendar_service {

namespace {

// How long the link's end waits for its thread to tear the connection down,
// which takes no time unless the service holds the thread.
constexpr std::chrono::milliseconds kThreadEndBound{250};

// What a read of the connected calendars came to: `cut` when none of them
// answered and the read's deadline came first.
enum class ReadEnd { answered, notAnswering, cut, lost, stopped };

// What a call on the link's thread came to: its answer, nothing when the
// service does not answer, or cut short by its own deadline before the
// service told anything, which is a late answer and no outage.
template <typename Answer>
struct Outcome {
    std::optional<Answer> answer;
    std::optional<std::string> cut;  // why, as said of a late answer
    static Outcome late(std::string why = "it did not answer in time") { return {std::nullopt, std::move(why)}; }
};

// The calendars' events as the last call that reached the service left
// them: what its read gave, even none, as a read in time then gave; or
// nothing once a call found the registry gone or not starting, none of the
// calendars opening, or the service gone for good while it was read. A call
// that its deadline cut short leaves it as it was.
// Written by the link's thread, read by a caller that the thread did not
// answer in time, which must not wait for that thread to take it.
class LastReading {
public:
    void keep(std::optional<std::vector<CalendarText>> calendars) {
        auto kept = calendars ? std::make_shared<const std::vector<CalendarText>>(std::move(*calendars)) : nullptr;
        std::lock_guard lock(mutex_);
        calendars_ = std::move(kept);
    }
    // Shared, not copied: the thread replaces it whole at its next read.
    [[nodiscard]] std::shared_ptr<const std::vector<CalendarText>> calendars() const {
        std::lock_guard lock(mutex_);
        return calendars_;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const std::vector<CalendarText>> calendars_;
};

// What the link's thread works on, shared by the link and the calls it runs,
// so that a call the service holds past its link's end finds it all still
// there. Its connection is torn down on the thread.
struct LinkWork {
    LinkWork(const Log& lines, Timing times, GMainContext* threadContext)
        : log(lines),
          timing(times),
          outage(lines),
          context(threadContext),
          connection(std::make_unique<Connection>(lines, times, interruption, outage, threadContext)) {}

    Log log;
    Timing timing;
    Interruption interruption;
    OutageReport outage;
    GMainContext* context;  // the thread's
    std::unique_ptr<Connection> connection;
    // The calendars' readers at work, this read's and those that earlier
    // reads left behind in a call past their deadline: never two of one
    // calendar.
    std::map<std::string, std::shared_ptr<CalendarReader>> readers;
    LastReading last;

    ReadEnd readCalendars(TimePoint start, TimePoint end, GCancellable* cancellable, Reading& reading);
    std::string stampOf(GCancellable* cancellable);
    [[nodiscard]] bool readersAtWork() const {
        return std::any_of(readers.begin(), readers.end(), [](const auto& each) { return !each.second->done(); });
    }
};

class ServiceLink final : public Link {
public:
    ServiceLink(Log log, Timing timing, std::function<void()> leftRunning)
        : leftRunning_(std::move(leftRunning)),
          work_(std::make_shared<LinkWork>(std::move(log), timing, thread_.context())) {}
    ~ServiceLink() override {
        // Nothing the thread still runs is waited for, nor says anything.
        work_->interruption.stop();
        // The connection's GLib objects go on the thread that made them.
        const bool ended = thread_.leave([work = work_] { work->connection.reset(); }, kThreadEndBound);
        // Once that thread has ended, its readers are this thread's to look at.
        if ((!ended || work_->readersAtWork()) && leftRunning_) leftRunning_();
    }
    ServiceLink(const ServiceLink&) = delete;
    ServiceLink& operator=(const ServiceLink&) = delete;

    std::optional<std::size_t> calendarCount() override {
        return ask<std::size_t>(
            Answering::whenGiven, [](LinkWork& work, GCancellable* cancellable) -> Outcome<std::size_t> {
                auto& connection = *work.connection;
                switch (connection.connect(cancellable)) {
                    case Connection::Connected::yes: break;
                    case Connection::Connected::cut: return Outcome<std::size_t>::late();
                    case Connection::Connected::no: work.last.keep(std::nullopt); return {};
                }
                if (connection.calendars().empty())
                    connection.awaitOpenings(cancellable, [](const std::string&, OpenCalendar&) { return true; });
                if (connection.anyEnabled() && connection.calendars().empty()) {
                    connection.reportOutage("none of its calendars opens");
                    return {};
                }
                return {connection.calendars().size(), std::nullopt};
            });
    }

    std::optional<Reading> read(TimePoint start, TimePoint end) override {
        const auto readOnThread = [start, end](LinkWork& work, GCancellable* cancellable) -> Outcome<Reading> {
            auto& connection = *work.connection;
            // A service that went away since the last call is connected anew once.
            for (int attempt = 0; attempt < 2; ++attempt) {
                switch (connection.connect(cancellable)) {
                    case Connection::Connected::yes: break;
                    case Connection::Connected::cut: return Outcome<Reading>::late();
                    case Connection::Connected::no: return {};
                }
                Reading reading;
                switch (work.readCalendars(start, end, cancellable, reading)) {
                    case ReadEnd::answered: return {std::move(reading), std::nullopt};
                    case ReadEnd::cut:
                        return Outcome<Reading>::late(connection.calendars().empty()
                                                          ? "none of its calendars opens"
                                                          : "its calendars did not answer in time");
                    case ReadEnd::notAnswering:
                    case ReadEnd::stopped: return {};
                    case ReadEnd::lost: connection.drop(); break;
                }
            }
            work.log(LogLevel::warning, "Calendar service went away while it was read");
            return {};
        };
        return ask<Reading>(
            Answering::whenGiven,
            [readOnThread](LinkWork& work, GCancellable* cancellable) -> Outcome<Reading> {
                auto outcome = readOnThread(work, cancellable);
                if (!work.interruption.stopped() && !outcome.cut)
                    work.last.keep(outcome.answer ? std::optional(outcome.answer->calendars) : std::nullopt);
                return outcome;
            },
            // A busy machine may leave the link's thread unrun past the
            // deadline, and a service call that ignores its cancellable may
            // hold it: the calendars then give what they gave last, as each
            // does that is late by itself, rather than leave the files alone
            // to stand for a service that answered.
            [work = work_]() -> std::optional<Reading> {
                const auto calendars = work->last.calendars();
                if (!calendars) return std::nullopt;
                return Reading{*calendars, /*current=*/false};
            });
    }

    std::optional<std::string> stamp() override {
        // The calendars' revisions are what their clients keep: a stamp says
        // nothing of whether the calendars answer.
        return ask<std::string>(Answering::notTold,
                                [](LinkWork& work, GCancellable* cancellable) -> Outcome<std::string> {
                                    switch (work.connection->connect(cancellable)) {
                                        case Connection::Connected::yes: break;
                                        case Connection::Connected::cut: return Outcome<std::string>::late();
                                        case Connection::Connected::no: work.last.keep(std::nullopt); return {};
                                    }
                                    return {work.stampOf(cancellable), std::nullopt};
                                });
    }

    void stop() override { work_->interruption.stop(); }

private:
    // Whether an answer to a question tells that the service answers again.
    enum class Answering { whenGiven, notTold };

    // Hands `question` to the link's thread and waits for its answer; nothing
    // once the link is stopped. When the thread does not answer by the
    // deadline (the service holds it, or the machine does not run it), or
    // answers that the deadline cut its question short, the answer is what
    // `whenLate` gives, and the lateness is said once: as the service's
    // outage while no reading is kept, else as a service kept to its
    // calendars' last answers. Only an answer that reaches its caller ends an
    // outage: work that ends after its caller left would otherwise have a
    // service that is slow every time said at every call.
    template <typename Answer>
    std::optional<Answer> ask(Answering answering, std::function<Outcome<Answer>(LinkWork&, GCancellable*)> question,
                              const std::function<std::optional<Answer>()>& whenLate = nullptr) {
        auto& interruption = work_->interruption;
        if (interruption.stopped()) return std::nullopt;
        // Shared with the thread, which may still be at it when the caller goes.
        auto outcome = std::make_shared<Outcome<Answer>>();
        const bool done = thread_.call(work_->timing.answerTimeout, interruption,
                                       [work = work_, outcome, question = std::move(question)](
                                           GCancellable* cancellable) { *outcome = question(*work, cancellable); });
        if (!done || outcome->cut) {
            if (interruption.stopped()) return std::nullopt;
            const std::string why = done ? *outcome->cut : "it did not answer in time";
            // Said as what the caller gets: a late stamp, which stands in for
            // nothing, is said by what the read after it will give.
            auto late = whenLate ? whenLate() : std::nullopt;
            if (whenLate ? late.has_value() : work_->last.calendars() != nullptr)
                work_->outage.reportKeeping(why);
            else
                work_->outage.report(why);
            return late;
        }
        if (answering == Answering::whenGiven && outcome->answer.has_value()) work_->outage.answered();
        return std::move(outcome->answer);
    }

    std::function<void()> leftRunning_;
    ContextThread thread_;
    std::shared_ptr<LinkWork> work_;
};

// The line that says why a calendar gave no answer of its own to a read, and
// what stands in for it.
std::string heldLine(const OpenCalendar& calendar, CalendarAnswer::Kind kind) {
    const bool partial = kind == CalendarAnswer::Kind::partial;
    if (calendar.lastText)
        return "Calendar " + calendar.name +
               (partial ? " answered only part of its events while it changed" : " did not answer in time") +
               "; keeping its events read before";
    return "Skipped calendar " + calendar.name +
           (partial ? ": it answered only part of its events while it changed"
                    : ": the calendar service did not answer in time");
}

// Every calendar's events of the span, into `reading`. The open
// calendars are asked side by side at once, and a calendar that opens
// while they answer is asked as soon as it is open; an opening that
// does not end costs the others nothing. A calendar that does not answer
// in time gives the events of its last answer, which may miss a change made
// just before it fell silent: the reading is then not current. Its reader,
// when it sits in a call past the deadline, is left to it and not waited
// for: the next read takes that reader's answer once it comes and asks the
// calendar again, since the answer was to a question of the past.
ReadEnd LinkWork::readCalendars(TimePoint start, TimePoint end, GCancellable* cancellable, Reading& reading) {
    auto& connection = *this->connection;
    // Two days' margin on each side for all-day and floating events, whose
    // time the service reckons in a zone of its own; the fetch keeps to
    // the span exactly.
    const auto margin = std::chrono::hours(48);
    const std::string query = "(occur-in-time-range? (make-time \"" + platform::utcStamp(start - margin) +
                              "\") (make-time \"" + platform::utcStamp(end + margin) + "\"))";
    // The calendars in the order asked, with their answers to this read.
    std::vector<std::pair<std::string, std::optional<CalendarAnswer>>> asked;
    std::set<std::shared_ptr<CalendarReader>> ours;  // the readers this read started
    const auto startReader = [&](const std::string& uid) {
        auto reader = CalendarReader::start(uid, E_CAL_CLIENT(connection.calendars().at(uid).client.get()), query,
                                            cancellable, context);
        ours.insert(reader);
        readers.insert_or_assign(uid, std::move(reader));
    };
    const auto ask = [&](const std::string& uid, OpenCalendar&) {
        asked.emplace_back(uid, std::nullopt);
        if (!readers.contains(uid)) startReader(uid);
        return false;
    };
    // Takes the answers of the readers that are done.
    const auto takeIn = [&] {
        for (auto& [uid, answer] : asked) {
            const auto reader = readers.find(uid);
            if (answer || reader == readers.end() || !reader->second->done()) continue;
            const bool ourOwn = ours.contains(reader->second);
            auto taken = reader->second->takeAnswer();
            readers.erase(reader);
            if (ourOwn) {
                answer = std::move(taken);
                continue;
            }
            if (taken.kind == CalendarAnswer::Kind::text) connection.calendars().at(uid).lastText = taken.text;
            if (!g_cancellable_is_cancelled(cancellable)) startReader(uid);
        }
    };
    for (auto& [uid, calendar] : connection.calendars()) ask(uid, calendar);
    connection.awaitOpenings(cancellable, ask);
    {
        const WakeOnCancel wake(cancellable, context);
        for (;;) {
            takeIn();
            if (g_cancellable_is_cancelled(cancellable) ||
                std::all_of(asked.begin(), asked.end(), [](const auto& each) { return each.second.has_value(); }))
                break;
            g_main_context_iteration(context, TRUE);
        }
    }
    // A calendar no longer asked for no longer waits for its reader's answer.
    std::erase_if(readers, [&](const auto& each) {
        return each.second->done() && std::none_of(asked.begin(), asked.end(),
                                                   [&](const auto& calendar) { return calendar.first == each.first; });
    });
    // Stopped by an owner that is going away: nothing to say of the calendars.
    if (interruption.stopped()) return ReadEnd::stopped;
    if (std::any_of(asked.begin(), asked.end(),
                    [](const auto& each) { return each.second && each.second->kind == CalendarAnswer::Kind::lost; }))
        return ReadEnd::lost;
    bool anyAnswer = false;
    for (auto& [uid, answer] : asked) {
        auto* calendar = &connection.calendars().at(uid);
        if (!answer) answer = CalendarAnswer{CalendarAnswer::Kind::notInTime, {}, {}};
        auto& [kind, text, failure, readAgain] = *answer;
        const bool held = kind == CalendarAnswer::Kind::notInTime || kind == CalendarAnswer::Kind::partial;
        if (!held) calendar->silenceReported = false;
        if (kind == CalendarAnswer::Kind::text && !readAgain) calendar->readAgainReported = false;
        if (kind == CalendarAnswer::Kind::text) {
            if (readAgain && !std::exchange(calendar->readAgainReported, true))
                log(LogLevel::warning,
                    "Calendar " + calendar->name + " answered only part of its events while it changed; read it again");
            calendar->lastText = text;
            reading.calendars.push_back({calendar->name, std::move(text)});
        } else if (held) {
            if (!calendar->silenceReported) log(LogLevel::warning, heldLine(*calendar, kind));
            calendar->silenceReported = true;
            reading.current = false;
            if (!calendar->lastText) continue;
            reading.calendars.push_back({calendar->name, *calendar->lastText});
        } else {
            calendar->lastText.reset();
            log(LogLevel::warning, "Skipped calendar " + calendar->name + ": " + failure);
        }
        anyAnswer = true;
    }
    if (!anyAnswer && connection.anyEnabled()) {
        // The deadline came before any calendar answered or opened: a late
        // read, said by its caller as one.
        if (g_cancellable_is_cancelled(cancellable)) return ReadEnd::cut;
        connection.reportOutage(connection.calendars().empty() ? "none of its calendars opens"
                                                               : "its calendars did not answer in time");
        return ReadEnd::notAnswering;
    }
    return ReadEnd::answered;
}

// A calendar's revision. The client library answers from its own copy of
// the calendar's properties, which its thread updates as the service's
// notices of changes reach it: right after the calendar opens, that copy may
// still hold the empty revision from before the backend loaded the calendar,
// or one the opening itself has since moved on from, and a stamp taken then
// would differ from the next with nothing changed. Until the copy is seen to
// agree with the calendar, the calendar itself is asked, over the client's
// own connection; from then on the copy is current up to the notices still
// on their way, as after any change. A calendar that does not answer keeps
// the copy.
GText revisionOf(OpenCalendar& calendar, std::chrono::milliseconds timeout, GCancellable* cancellable) {
    auto* client = calendar.client.get();
    gchar* value = nullptr;
    e_client_get_backend_property_sync(client, E_CAL_BACKEND_PROPERTY_REVISION, &value, cancellable, nullptr);
    GText copy(value);
    if (calendar.revisionCaughtUp && copy && *copy) return copy;
    const auto dbusProxyOf = E_CLIENT_GET_CLASS(client)->get_dbus_proxy;
    GDBusProxy* proxy = dbusProxyOf ? dbusProxyOf(client) : nullptr;
    if (!proxy) return copy;
    GVariant* answer = g_dbus_connection_call_sync(
        g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), g_dbus_proxy_get_object_path(proxy),
        "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", g_dbus_proxy_get_interface_name(proxy), "Revision"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, static_cast<int>(timeout.count()), cancellable, nullptr);
    if (!answer) {
        // Once a calendar has been open for a whole answer's limit, the
        // notices of its opening have long reached the copy: it is trusted
        // from then on, so that a factory that stopped costs the later
        // stamps no more than it did before. A question cut short sooner
        // (the stamp's deadline spent elsewhere) is asked again next time.
        calendar.revisionCaughtUp = std::chrono::steady_clock::now() - calendar.opened >= timeout;
        return copy;
    }
    GVariant* property = nullptr;
    g_variant_get(answer, "(v)", &property);
    GText own(g_variant_is_of_type(property, G_VARIANT_TYPE_STRING) ? g_variant_dup_string(property, nullptr)
                                                                    : nullptr);
    g_variant_unref(property);
    g_variant_unref(answer);
    if (!own) return copy;
    calendar.revisionCaughtUp = copy && std::string_view(copy.get()) == own.get();
    return own;
}

// The open calendars and their revisions, once every opening a call may
// wait for has ended; refreshes calendars kept on a server now and then
// first.
std::string LinkWork::stampOf(GCancellable* cancellable) {
    auto& connection = *this->connection;
    connection.awaitOpenings(cancellable, [](const std::string&, OpenCalendar&) { return false; });
    const auto now = std::chrono::steady_clock::now();
    std::string stamp;
    for (auto& [uid, calendar] : connection.calendars()) {
        auto* client = calendar.client.get();
        if (e_client_check_refresh_supported(client) &&
            (!calendar.lastRefresh || now - *calendar.lastRefresh >= timing.remoteRefresh)) {
            calendar.lastRefresh = now;
            ErrorSlot ignored;  // a server that is down answers nothing new, which is what it holds
            e_client_refresh_sync(client, cancellable, ignored.out());
        }
        const GText revision = revisionOf(calendar, timing.answerTimeout, cancellable);
        stamp += uid + "=" + (revision ? revision.get() : "?") + "\n";
    }
    return stamp;
}

}  // namespace

}  // namespace platform::calendar_service

extern "C" __attribute__((visibility("default"))) bool wrenlyCalendarServiceLink(
    int interfaceVersion, const platform::calendar_service::Log& log, std::int64_t answerTimeout,
    std::int64_t remoteRefresh, const std::function<void()>& leftRunning,
    std::unique_ptr<platform::calendar_service::Link>& link) {
    using namespace platform::calendar_service;
    if (interfaceVersion != kInterfaceVersion) return false;
    try {
        link = std::make_unique<ServiceLink>(
            log, Timing{std::chrono::milliseconds(answerTimeout), std::chrono::milliseconds(remoteRefresh)},
            leftRunning);
        return true;
    } catch (...) {
        return false;  // nothing may leave the library but its answer
    }
}

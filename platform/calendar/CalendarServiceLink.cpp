// The calendar service's link: the desktop's calendar service read through
// libecal, built into libwrenly_calendar_service.so. All GLib objects of a
// link belong to one main context of its own, made the thread default of the
// calling thread for each call, so that no GLib main loop has to run
// anywhere: the signals the service's objects queue there are dispatched at
// the start of each call. Opening a calendar is kept apart from reading it:
// an opening goes on across calls for as long as its backend takes, and a
// call waits for it only until the first deadline it misses. A read asks the
// open calendars side by side, each on a thread and a context of its own,
// under one deadline for the whole read.
#include "platform/calendar/CalendarServiceLink.h"

#include <libecal/libecal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <exception>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <string_view>
#include <thread>

#include "platform/calendar/CalendarFetch.h"
#include "platform/foundation/UtcStamp.h"

namespace platform::calendar_service {

namespace {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
using GText = std::unique_ptr<gchar, GFree>;

struct GErrorFree {
    void operator()(GError* error) const {
        if (error) g_error_free(error);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Fills a GError** and owns what was put there.
class ErrorSlot {
public:
    GError** out() { return &error_; }
    ~ErrorSlot() {
        if (error_) g_error_free(error_);
    }
    [[nodiscard]] std::string message() const { return error_ && error_->message ? error_->message : "unknown error"; }
    [[nodiscard]] bool cancelled() const { return error_ && g_error_matches(error_, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

private:
    GError* error_ = nullptr;
};

// Cancels the calls of a link in flight when its owner stops it, from any
// thread, and every call that starts afterwards.
class Interruption {
public:
    void stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        for (auto* cancellable : current_) g_cancellable_cancel(cancellable);
    }
    [[nodiscard]] bool stopped() const {
        std::lock_guard lock(mutex_);
        return stopped_;
    }
    void enter(GCancellable* cancellable) {
        std::lock_guard lock(mutex_);
        current_.insert(cancellable);
        if (stopped_) g_cancellable_cancel(cancellable);
    }
    void leave(GCancellable* cancellable) {
        std::lock_guard lock(mutex_);
        current_.erase(cancellable);
    }

private:
    mutable std::mutex mutex_;
    bool stopped_ = false;
    std::set<GCancellable*> current_;
};

// A cancellable that cancels itself once `timeout` has passed, or at once
// when the link is stopped, for the libecal calls that would otherwise wait
// on the bus for as long as it lets them (25 s and more).
class Deadline {
public:
    Deadline(std::chrono::milliseconds timeout, Interruption& interruption)
        : interruption_(interruption),
          cancellable_(g_cancellable_new()),
          timer_([timeout, cancellable = cancellable_.get()](std::stop_token stop) {
              std::mutex mutex;
              std::unique_lock lock(mutex);
              std::condition_variable_any wake;
              if (!wake.wait_for(lock, stop, timeout, [] { return false; }) && !stop.stop_requested())
                  g_cancellable_cancel(cancellable);
          }) {
        interruption_.enter(cancellable_.get());
    }
    ~Deadline() {
        interruption_.leave(cancellable_.get());
        timer_.request_stop();
        timer_.join();
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    [[nodiscard]] GCancellable* cancellable() const { return cancellable_.get(); }

private:
    Interruption& interruption_;
    GObjectPtr<GCancellable> cancellable_;
    std::jthread timer_;
};

// Makes `context` the thread default of the calling thread while it lives.
class ContextScope {
public:
    explicit ContextScope(GMainContext* context) : context_(context) {
        g_main_context_push_thread_default(context_);
        while (g_main_context_iteration(context_, FALSE)) {
        }
    }
    ~ContextScope() {
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_pop_thread_default(context_);
    }
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

private:
    GMainContext* context_;
};

std::string asText(ICalComponent* component) {
    GText text(i_cal_component_as_ical_string(component));
    return text ? std::string(text.get()) : std::string();
}

bool hasProperty(ICalComponent* component, ICalPropertyKind kind) {
    GObjectPtr<ICalProperty> property(i_cal_component_get_first_property(component, kind));
    return property != nullptr;
}

// A series, or one occurrence of it: it reads right only beside every other
// part of the series.
bool partOfSeries(ICalComponent* component) {
    return hasProperty(component, I_CAL_RRULE_PROPERTY) || hasProperty(component, I_CAL_RDATE_PROPERTY) ||
           hasProperty(component, I_CAL_RECURRENCEID_PROPERTY);
}

void collectZoneIds(ICalComponent* component, std::set<std::string>& zoneIds) {
    for (GObjectPtr<ICalProperty> property(i_cal_component_get_first_property(component, I_CAL_ANY_PROPERTY)); property;
         property.reset(i_cal_component_get_next_property(component, I_CAL_ANY_PROPERTY))) {
        GObjectPtr<ICalParameter> zone(i_cal_property_get_first_parameter(property.get(), I_CAL_TZID_PARAMETER));
        if (!zone) continue;
        if (const gchar* id = i_cal_parameter_get_tzid(zone.get()); id && *id) zoneIds.insert(id);
    }
}

// Whether a zone name has a ".." part. The client library matches a name that
// it does not hold against the system's zones by each of its tails after a
// "/", opening each under the zone folder, and the service looks the name up
// likewise: such a part leads them out of that folder, to any file (a FIFO
// holds the read for good). No zone database name has one.
bool leadsOutOfZoneFolder(std::string_view id) {
    for (std::size_t start = 0; start <= id.size();) {
        const std::size_t end = std::min(id.find('/', start), id.size());
        if (id.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

// A main context of its own, the thread default of the calling thread while
// it lives, for the objects a calendar's reader makes.
class OwnContext {
public:
    OwnContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
    ~OwnContext() {
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    OwnContext(const OwnContext&) = delete;
    OwnContext& operator=(const OwnContext&) = delete;

    [[nodiscard]] GMainContext* get() const { return context_; }

private:
    GMainContext* context_;
};

// What one calendar answered to a read.
struct CalendarAnswer {
    enum class Kind { text, notInTime, lost, failed };
    Kind kind = Kind::failed;
    std::string text;     // of `text`: the calendar's events as one VCALENDAR
    std::string failure;  // of `failed`
};

bool isLost(const std::string& message) {
    // The message is all that tells a vanished service from a calendar's
    // own failure once the service wrapped the bus's error.
    return message.find("org.freedesktop.DBus.Error") != std::string::npos ||
           message.find("Backend is dead") != std::string::npos ||
           message.find("was not provided by any") != std::string::npos ||
           message.find("The connection is closed") != std::string::npos;
}

// A call that did not answer in time or was stopped, a service that went
// away, or the calendar's own failure.
CalendarAnswer failureOf(const ErrorSlot& error, GCancellable* cancellable) {
    if (error.cancelled() || g_cancellable_is_cancelled(cancellable)) return {CalendarAnswer::Kind::notInTime, {}, {}};
    if (isLost(error.message())) return {CalendarAnswer::Kind::lost, {}, {}};
    return {CalendarAnswer::Kind::failed, {}, error.message()};
}

// Wakes a thread that waits in `context` once `cancellable` fires.
class WakeOnCancel {
public:
    WakeOnCancel(GCancellable* cancellable, GMainContext* context) : source_(g_cancellable_source_new(cancellable)) {
        g_source_set_callback(source_, G_SOURCE_FUNC(+[](GCancellable*, gpointer) { return G_SOURCE_REMOVE; }), nullptr,
                              nullptr);
        g_source_attach(source_, context);
    }
    ~WakeOnCancel() {
        g_source_destroy(source_);
        g_source_unref(source_);
    }
    WakeOnCancel(const WakeOnCancel&) = delete;
    WakeOnCancel& operator=(const WakeOnCancel&) = delete;

private:
    GSource* source_;
};

// Reads `query` through a view of its own, handing `take` every component as
// its batch arrives, so that a large answer is never held whole: `take` says
// false to stop the view. True when the view completed or was stopped by
// `take`; false with `error` set, or with the cancellable fired.
bool readThroughView(ECalClient* client, const std::string& query, GCancellable* cancellable, GMainContext* context,
                     const std::function<bool(ICalComponent*)>& take, ErrorSlot& error) {
    ECalClientView* made = nullptr;
    if (!e_cal_client_get_view_sync(client, query.c_str(), &made, cancellable, error.out())) return false;
    GObjectPtr<ECalClientView> view(made);
    struct Progress {
        const std::function<bool(ICalComponent*)>* take = nullptr;
        bool wanted = true;
        bool complete = false;
        GErrorPtr failure;
        std::exception_ptr thrown;  // by `take`, carried past GLib's frames
    } progress;
    progress.take = &take;
    const auto added = +[](ECalClientView*, const GSList* objects, gpointer data) {
        auto* state = static_cast<Progress*>(data);
        try {
            for (const GSList* each = objects; each && state->wanted; each = each->next)
                state->wanted = (*state->take)(static_cast<ICalComponent*>(each->data));
        } catch (...) {
            state->thrown = std::current_exception();
            state->wanted = false;
        }
    };
    const auto completed = +[](ECalClientView*, const GError* failure, gpointer data) {
        auto* state = static_cast<Progress*>(data);
        state->complete = true;
        if (failure) state->failure.reset(g_error_copy(failure));
    };
    g_signal_connect(view.get(), "objects-added", G_CALLBACK(added), &progress);
    g_signal_connect(view.get(), "complete", G_CALLBACK(completed), &progress);
    e_cal_client_view_start(view.get(), error.out());
    if (!*error.out()) {
        // Wakes the loop when the deadline passes or the link is stopped.
        const WakeOnCancel wake(cancellable, context);
        while (progress.wanted && !progress.complete && !g_cancellable_is_cancelled(cancellable))
            g_main_context_iteration(context, TRUE);
    }
    g_signal_handlers_disconnect_by_data(view.get(), &progress);
    if (*error.out() || g_cancellable_is_cancelled(cancellable)) return false;
    if (!progress.wanted) {
        ErrorSlot ignored;  // the answer is dropped whatever the view says
        e_cal_client_view_stop(view.get(), ignored.out());
        if (progress.thrown) std::rethrow_exception(progress.thrown);
        return true;
    }
    if (progress.failure) {
        g_propagate_error(error.out(), progress.failure.release());
        return false;
    }
    return true;
}

std::string tooLargeFailure() {
    return "its events of the span are larger than " + std::to_string(CalendarFetch::kMaxTextBytes / (1024 * 1024)) +
           " MiB";
}

// One calendar's events of the span, every part of each series they belong
// to, and the zones they name, as one VCALENDAR. Runs on a thread of its own;
// reading stops as soon as the text passes the size bound.
CalendarAnswer readCalendar(ECalClient* client, const std::string& query, GCancellable* cancellable) {
    const OwnContext context;
    std::string events;
    std::set<std::string> zoneIds;
    std::set<std::string> series;
    // Each series named here comes back below as text at least as long as
    // its identifier, so the identifiers count against the bound as well: a
    // calendar of endless series stops here rather than after listing them.
    std::size_t seriesBytes = 0;
    const auto add = [&](ICalComponent* component) {
        collectZoneIds(component, zoneIds);
        events += asText(component);
        return events.size() <= CalendarFetch::kMaxTextBytes;
    };
    const auto fromSpan = [&](ICalComponent* component) {
        if (!partOfSeries(component))
            add(component);
        else if (const gchar* uid = i_cal_component_get_uid(component); uid && series.insert(uid).second)
            seriesBytes += std::strlen(uid);
        return events.size() + seriesBytes <= CalendarFetch::kMaxTextBytes;
    };
    ErrorSlot error;
    if (!readThroughView(client, query, cancellable, context.get(), fromSpan, error))
        return failureOf(error, cancellable);
    if (events.size() + seriesBytes > CalendarFetch::kMaxTextBytes)
        return {CalendarAnswer::Kind::failed, {}, tooLargeFailure()};
    // Every part of those series, also the occurrences moved out of the
    // span, in one answer for many series rather than one call each.
    constexpr std::size_t kSeriesPerQuery = 500;
    for (auto next = series.begin(); next != series.end() && events.size() <= CalendarFetch::kMaxTextBytes;) {
        GString* partsQuery = g_string_new("(or");
        for (std::size_t n = 0; n < kSeriesPerQuery && next != series.end(); ++n, ++next) {
            g_string_append(partsQuery, " (uid? ");
            e_sexp_encode_string(partsQuery, next->c_str());
            g_string_append(partsQuery, ")");
        }
        g_string_append(partsQuery, ")");
        const std::string partsText = partsQuery->str;
        g_string_free(partsQuery, TRUE);
        ErrorSlot partsError;
        if (!readThroughView(client, partsText, cancellable, context.get(), add, partsError))
            return failureOf(partsError, cancellable);
    }
    if (events.size() > CalendarFetch::kMaxTextBytes) return {CalendarAnswer::Kind::failed, {}, tooLargeFailure()};
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Wrenly//Calendar service//EN\r\n";
    for (const auto& id : zoneIds) {
        // Not asked for: the fetch reads it as local time.
        if (leadsOutOfZoneFolder(id)) continue;
        ICalTimezone* zone = nullptr;  // the client's own
        ErrorSlot zoneError;
        if (!e_cal_client_get_timezone_sync(client, id.c_str(), &zone, cancellable, zoneError.out()) || !zone) {
            if (zoneError.cancelled()) return failureOf(zoneError, cancellable);
            continue;  // the fetch reads the zone's name as a file without its definition
        }
        GObjectPtr<ICalComponent> definition(i_cal_timezone_get_component(zone));
        if (definition) text += asText(definition.get());
    }
    text += events;
    text += "END:VCALENDAR\r\n";
    if (text.size() > CalendarFetch::kMaxTextBytes) return {CalendarAnswer::Kind::failed, {}, tooLargeFailure()};
    return {CalendarAnswer::Kind::text, std::move(text), {}};
}

// The service that keeps the list of calendars (and activates the rest).
constexpr const char* kRegistryBusName = "org.gnome.evolution.dataserver.Sources5";

void noteDeath(EClient*, gpointer flag) {
    *static_cast<bool*>(flag) = true;
}

struct Timing {
    std::chrono::milliseconds answerTimeout;
    std::chrono::milliseconds remoteRefresh;
};

// One calendar being opened. Its end arrives in the connection's context at
// whatever call comes next, so the opening is shared with that callback,
// which may come after the connection is gone and then only drops it.
struct Opening {
    std::string uid;
    std::string name;
    GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
    GObjectPtr<EClient> client;
    ErrorSlot error;
    bool done = false;
    // Whether a call still waits for it within its deadline: not once a
    // deadline has passed without it, nor while its calendar is known not
    // to open.
    bool awaited = true;
};

// The calendars being opened. A backend that hangs keeps its opening going
// for as long as it hangs, across calls, without holding any call up beyond
// the first deadline it missed; its calendar is read once it is open. Only
// the thread that holds the connection's context touches it.
class Openings {
public:
    explicit Openings(Interruption& interruption) : interruption_(interruption) {}
    ~Openings() { cancelAll(); }
    Openings(const Openings&) = delete;
    Openings& operator=(const Openings&) = delete;

    // Starts opening `source` in the thread default context.
    void start(ESource* source, const std::string& uid, const std::string& name, bool awaited) {
        auto opening = std::make_shared<Opening>();
        opening->uid = uid;
        opening->name = name;
        opening->awaited = awaited;
        interruption_.enter(opening->cancellable.get());
        pending_.push_back(opening);
        // The callback takes over this share of the opening.
        e_cal_client_connect(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, static_cast<guint32>(-1),
                             opening->cancellable.get(), &Openings::opened,
                             std::make_unique<std::shared_ptr<Opening>>(opening).release());
    }

    [[nodiscard]] bool contains(const std::string& uid) const {
        return std::any_of(pending_.begin(), pending_.end(), [&](const auto& opening) { return opening->uid == uid; });
    }
    [[nodiscard]] bool awaited() const {
        return std::any_of(pending_.begin(), pending_.end(),
                           [](const auto& opening) { return !opening->done && opening->awaited; });
    }

    // The openings that have ended since the last call, opened or not.
    std::vector<std::shared_ptr<Opening>> takeEnded() {
        std::vector<std::shared_ptr<Opening>> ended;
        for (auto each = pending_.begin(); each != pending_.end();) {
            if (!(*each)->done) {
                ++each;
                continue;
            }
            interruption_.leave((*each)->cancellable.get());
            ended.push_back(std::move(*each));
            each = pending_.erase(each);
        }
        return ended;
    }

    // A deadline passed: no call waits for these any longer.
    std::vector<std::shared_ptr<Opening>> giveUp() {
        std::vector<std::shared_ptr<Opening>> given;
        for (auto& opening : pending_)
            if (!opening->done && opening->awaited) {
                opening->awaited = false;
                given.push_back(opening);
            }
        return given;
    }

    // Ends the openings of calendars that are no longer enabled.
    void keepOnly(const std::set<std::string>& uids) {
        for (auto each = pending_.begin(); each != pending_.end();)
            each = uids.contains((*each)->uid) ? std::next(each) : cancel(each);
    }

    void cancelAll() {
        for (auto each = pending_.begin(); each != pending_.end();) each = cancel(each);
    }

    // Whether a cancelled opening has yet to end.
    [[nodiscard]] bool settling() {
        std::erase_if(cancelled_, [](const auto& opening) { return opening->done; });
        return !cancelled_.empty();
    }

private:
    using Pending = std::vector<std::shared_ptr<Opening>>;

    static void opened(GObject*, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<std::shared_ptr<Opening>> held(static_cast<std::shared_ptr<Opening>*>(data));
        auto& opening = **held;
        opening.client.reset(e_cal_client_connect_finish(result, opening.error.out()));
        opening.done = true;
    }

    Pending::iterator cancel(Pending::iterator opening) {
        g_cancellable_cancel((*opening)->cancellable.get());
        interruption_.leave((*opening)->cancellable.get());
        if (!(*opening)->done) cancelled_.push_back(*opening);
        return pending_.erase(opening);
    }

    Interruption& interruption_;
    Pending pending_;
    Pending cancelled_;  // until their ends have come
};

// What a read of the connected calendars came to.
enum class ReadEnd { answered, notAnswering, lost, stopped };

// The registry and the calendars of the service: which are enabled, which
// are open, and which are being opened. All its GLib objects belong to its
// own context, the thread default of the calling thread during each call.
class Connection {
public:
    Connection(Log log, Timing timing, Interruption& interruption)
        : log_(std::move(log)),
          timing_(timing),
          interruption_(interruption),
          context_(g_main_context_new()),
          openings_(interruption) {}
    ~Connection() {
        {
            ContextScope scope(context_);
            drop();
            // Cancelled openings end at once; a little wait lets their ends
            // free what they made. One that ends later only frees it then.
            GCancellable* time = g_cancellable_new();
            std::jthread timer([time](std::stop_token stop) {
                std::mutex mutex;
                std::unique_lock lock(mutex);
                std::condition_variable_any wake;
                if (!wake.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; }))
                    g_cancellable_cancel(time);
            });
            {
                const WakeOnCancel wake(time, context_);
                while (openings_.settling() && !g_cancellable_is_cancelled(time))
                    g_main_context_iteration(context_, TRUE);
            }
            timer.request_stop();
            timer.join();
            g_object_unref(time);
        }
        g_main_context_unref(context_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    [[nodiscard]] GMainContext* context() const { return context_; }

    // Connects the registry, starts opening every enabled calendar that is
    // neither open nor being opened, and takes in the calendars that opened
    // since; false when the registry does not answer. Waits for no opening.
    bool connect(GCancellable* cancellable) {
        // A registry outlives the service it talks to: one that went away, or
        // was started anew, is connected afresh, and with it every calendar.
        if (registry_ && registryOwner(cancellable, false) != owner_) drop();
        if (!registry_) {
            std::string failure;
            ErrorSlot error;
            if ((owner_ = registryOwner(cancellable, true)).empty())
                failure = "it is not running and cannot be started";
            else if (registry_.reset(e_source_registry_new_sync(cancellable, error.out())); !registry_)
                failure = error.cancelled() ? std::string("it did not answer in time") : error.message();
            if (!failure.empty()) {
                drop();
                reportOutage(failure);
                return false;
            }
        }
        GList* sources = e_source_registry_list_enabled(registry_.get(), E_SOURCE_EXTENSION_CALENDAR);
        enabled_.clear();
        for (GList* each = sources; each; each = each->next) {
            auto* source = E_SOURCE(each->data);
            auto* backend = E_SOURCE_BACKEND(e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR));
            const gchar* backendName = e_source_backend_get_backend_name(backend);
            // The address book's birthdays: no meetings, and reading them
            // would start the address-book service.
            if (backendName && std::string_view(backendName) == "contacts") continue;
            const std::string uid = e_source_get_uid(source);
            const gchar* displayName = e_source_get_display_name(source);
            const std::string name = displayName ? displayName : uid;
            enabled_.insert(uid);
            if (auto known = calendars_.find(uid); known != calendars_.end()) {
                if (!*known->second.died) {
                    known->second.name = name;
                    continue;
                }
                forget(known);
            }
            // A calendar known not to open is not waited for again until it
            // has opened.
            if (!openings_.contains(uid)) openings_.start(source, uid, name, !unreadable_.contains(uid));
        }
        g_list_free_full(sources, g_object_unref);
        openings_.keepOnly(enabled_);
        for (auto each = calendars_.begin(); each != calendars_.end();)
            each = enabled_.contains(each->first) ? std::next(each) : forget(each);
        takeOpened();
        return true;
    }

    // How many calendars are open, once one is or no opening is awaited any
    // longer; nothing when calendars are enabled and none of them opens.
    std::optional<std::size_t> calendarCount(GCancellable* cancellable) {
        awaitOpenings(cancellable, [this] {
            takeOpened();
            return !calendars_.empty();
        });
        if (!enabled_.empty() && calendars_.empty()) {
            reportOutage("none of its calendars opens");
            return std::nullopt;
        }
        answered();
        return calendars_.size();
    }

    // Every calendar's events of the span, appended to `texts`. The open
    // calendars are asked side by side at once, and a calendar that opens
    // while they answer is asked as soon as it is open; an opening that
    // does not end costs the others nothing. A calendar that does not answer
    // in time gives the events of its last answer.
    ReadEnd read(TimePoint start, TimePoint end, GCancellable* cancellable, std::vector<CalendarText>& texts) {
        // Two days' margin on each side for all-day and floating events, whose
        // time the service reckons in a zone of its own; the fetch keeps to
        // the span exactly.
        const auto margin = std::chrono::hours(48);
        const std::string query = "(occur-in-time-range? (make-time \"" + platform::utcStamp(start - margin) +
                                  "\") (make-time \"" + platform::utcStamp(end + margin) + "\"))";
        std::list<Reader> readers;  // joined before anything they use goes
        const auto ask = [&](const std::string& uid, Calendar& calendar) {
            auto& reader = readers.emplace_back();
            reader.uid = uid;
            reader.start(E_CAL_CLIENT(calendar.client.get()), query, cancellable, context_);
        };
        for (auto& [uid, calendar] : calendars_) ask(uid, calendar);
        awaitOpenings(cancellable, [&] {
            for (const auto& uid : takeOpened()) ask(uid, calendars_.at(uid));
            return false;
        });
        {
            const WakeOnCancel wake(cancellable, context_);
            while (
                !std::all_of(readers.begin(), readers.end(), [](const Reader& reader) { return reader.done.load(); }))
                g_main_context_iteration(context_, TRUE);
        }
        std::vector<std::pair<Calendar*, CalendarAnswer>> answers;
        for (auto& reader : readers) {
            if (reader.thread.joinable()) reader.thread.join();
            answers.emplace_back(&calendars_.at(reader.uid), reader.takeAnswer());
        }
        // Stopped by an owner that is going away: nothing to say of the calendars.
        if (interruption_.stopped()) return ReadEnd::stopped;
        if (std::any_of(answers.begin(), answers.end(),
                        [](const auto& answer) { return answer.second.kind == CalendarAnswer::Kind::lost; }))
            return ReadEnd::lost;
        bool anyAnswer = false;
        for (auto& [calendar, answer] : answers) {
            auto& [kind, text, failure] = answer;
            if (kind != CalendarAnswer::Kind::notInTime) calendar->silenceReported = false;
            if (kind == CalendarAnswer::Kind::text) {
                calendar->lastText = text;
                texts.push_back({calendar->name, std::move(text)});
            } else if (kind == CalendarAnswer::Kind::notInTime) {
                if (!calendar->silenceReported)
                    log_(LogLevel::warning,
                         calendar->lastText
                             ? "Calendar " + calendar->name + " did not answer in time; keeping its events read before"
                             : "Skipped calendar " + calendar->name + ": the calendar service did not answer in time");
                calendar->silenceReported = true;
                if (!calendar->lastText) continue;
                texts.push_back({calendar->name, *calendar->lastText});
            } else {
                calendar->lastText.reset();
                log_(LogLevel::warning, "Skipped calendar " + calendar->name + ": " + failure);
            }
            anyAnswer = true;
        }
        if (!anyAnswer && !enabled_.empty()) {
            reportOutage(calendars_.empty() ? "none of its calendars opens" : "its calendars did not answer in time");
            return ReadEnd::notAnswering;
        }
        answered();
        return ReadEnd::answered;
    }

    // The open calendars and their revisions, once every opening a call may
    // wait for has ended; refreshes calendars kept on a server now and then
    // first.
    std::string stamp(GCancellable* cancellable) {
        awaitOpenings(cancellable, [this] {
            takeOpened();
            return false;
        });
        const auto now = std::chrono::steady_clock::now();
        std::string stamp;
        for (auto& [uid, calendar] : calendars_) {
            auto* client = calendar.client.get();
            if (e_client_check_refresh_supported(client) &&
                (!calendar.lastRefresh || now - *calendar.lastRefresh >= timing_.remoteRefresh)) {
                calendar.lastRefresh = now;
                ErrorSlot ignored;  // a server that is down answers nothing new, which is what it holds
                e_client_refresh_sync(client, cancellable, ignored.out());
            }
            gchar* value = nullptr;
            ErrorSlot error;
            e_client_get_backend_property_sync(client, E_CAL_BACKEND_PROPERTY_REVISION, &value, cancellable,
                                               error.out());
            GText revision(value);
            stamp += uid + "=" + (revision ? revision.get() : "?") + "\n";
        }
        return stamp;
    }

    // Forgets the registry and every calendar, to connect anew next time.
    void drop() {
        for (auto each = calendars_.begin(); each != calendars_.end();) each = forget(each);
        openings_.cancelAll();
        registry_.reset();
    }

private:
    struct Calendar {
        GObjectPtr<EClient> client;
        std::string name;
        std::unique_ptr<bool> died;  // set by the client's "backend-died"
        std::optional<std::chrono::steady_clock::time_point> lastRefresh;
        std::optional<std::string> lastText;  // of its last answer
        bool silenceReported = false;         // since its last answer
    };
    using Calendars = std::map<std::string, Calendar>;

    // One calendar's answer, asked on a thread and a context of its own. An
    // exception there is that calendar's failure.
    struct Reader {
        std::string uid;
        std::jthread thread;
        CalendarAnswer answer;
        std::exception_ptr failure;
        std::atomic<bool> done = false;

        void start(ECalClient* client, const std::string& query, GCancellable* cancellable, GMainContext* wake) {
            g_object_ref(client);
            try {
                thread = std::jthread([this, client, &query, cancellable, wake] {
                    try {
                        answer = readCalendar(client, query, cancellable);
                    } catch (...) {
                        failure = std::current_exception();
                    }
                    g_object_unref(client);
                    done = true;
                    g_main_context_wakeup(wake);
                });
            } catch (...) {
                g_object_unref(client);
                failure = std::current_exception();
                done = true;
            }
        }

        CalendarAnswer takeAnswer() {
            if (!failure) return std::move(answer);
            std::string why = "reading it failed";
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& error) {
                why += std::string(": ") + error.what();
            } catch (...) {
            }
            return {CalendarAnswer::Kind::failed, {}, why};
        }
    };

    // Iterates the context until `satisfied` says so, every awaited opening
    // has ended, or the deadline passes; the openings it then still awaits
    // are no longer waited for, and said once each.
    void awaitOpenings(GCancellable* cancellable, const std::function<bool()>& satisfied) {
        {
            const WakeOnCancel wake(cancellable, context_);
            while (!satisfied() && openings_.awaited() && !g_cancellable_is_cancelled(cancellable))
                g_main_context_iteration(context_, TRUE);
        }
        satisfied();
        if (!g_cancellable_is_cancelled(cancellable) || interruption_.stopped()) return;
        for (const auto& opening : openings_.giveUp()) {
            if (unreadable_.insert(opening->uid).second)
                log_(LogLevel::warning, "Skipped calendar " + opening->name +
                                            ": the calendar service cannot open it: it did not answer in time; "
                                            "it is read once it opens");
        }
    }

    // Takes in the calendars whose opening has ended: those that opened,
    // whose uids it returns, and says once why the others did not.
    std::vector<std::string> takeOpened() {
        std::vector<std::string> opened;
        for (auto& opening : openings_.takeEnded()) {
            if (!opening->client) {
                if (interruption_.stopped()) continue;
                const std::string why =
                    opening->error.cancelled() ? std::string("it did not answer in time") : opening->error.message();
                if (unreadable_.insert(opening->uid).second)
                    log_(LogLevel::warning,
                         "Skipped calendar " + opening->name + ": the calendar service cannot open it: " + why);
                continue;
            }
            unreadable_.erase(opening->uid);
            Calendar calendar;
            calendar.name = opening->name;
            calendar.died = std::make_unique<bool>(false);
            g_signal_connect(opening->client.get(), "backend-died", G_CALLBACK(noteDeath), calendar.died.get());
            calendar.client = std::move(opening->client);
            if (calendars_.emplace(opening->uid, std::move(calendar)).second) opened.push_back(opening->uid);
        }
        return opened;
    }

    Calendars::iterator forget(Calendars::iterator calendar) {
        g_signal_handlers_disconnect_by_data(calendar->second.client.get(), calendar->second.died.get());
        return calendars_.erase(calendar);
    }

    // The service answered again: a later outage is reported anew.
    void answered() { outageReported_ = false; }

    // Said once until the service answers again.
    void reportOutage(const std::string& failure) {
        if (!outageReported_)
            log_(LogLevel::warning, "Calendar service unavailable, reading calendar files only: " + failure);
        outageReported_ = true;
    }

    // The bus's unique name of the registry's service; empty when it has
    // none. With `start`, the bus is asked to start it first: that answer is
    // bounded, where the registry's own connecting waits for the bus's
    // default timeout when nothing can be started.
    std::string registryOwner(GCancellable* cancellable, bool start) const {
        GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, nullptr));
        if (!bus) return {};
        const int timeout = static_cast<int>(timing_.answerTimeout.count());
        const auto ask = [&](const char* method, GVariant* arguments, const GVariantType* answerType) {
            return g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", method, arguments, answerType,
                                               G_DBUS_CALL_FLAGS_NONE, timeout, cancellable, nullptr);
        };
        if (start) {
            if (GVariant* started =
                    ask("StartServiceByName", g_variant_new("(su)", kRegistryBusName, 0u), G_VARIANT_TYPE("(u)")))
                g_variant_unref(started);
            else
                return {};
        }
        GVariant* answer = ask("GetNameOwner", g_variant_new("(s)", kRegistryBusName), G_VARIANT_TYPE("(s)"));
        if (!answer) return {};
        const gchar* owner = nullptr;
        g_variant_get(answer, "(&s)", &owner);
        std::string name = owner ? owner : "";
        g_variant_unref(answer);
        return name;
    }

    Log log_;
    Timing timing_;
    Interruption& interruption_;
    GMainContext* context_;
    GObjectPtr<ESourceRegistry> registry_;
    std::set<std::string> enabled_;  // at the last connect
    Calendars calendars_;
    Openings openings_;
    std::set<std::string> unreadable_;  // calendars whose failure to open was logged
    bool outageReported_ = false;
    std::string owner_;  // the registry service's name on the bus when it was connected
};

// A link holds one connection and enters its context for each call, under
// one deadline for the whole call.
class ServiceLink final : public Link {
public:
    ServiceLink(Log log, Timing timing)
        : log_(log), timing_(timing), connection_(std::move(log), timing, interruption_) {}

    std::optional<std::size_t> calendarCount() override {
        if (interruption_.stopped()) return std::nullopt;
        ContextScope scope(connection_.context());
        Deadline deadline(timing_.answerTimeout, interruption_);
        if (!connection_.connect(deadline.cancellable())) return std::nullopt;
        return connection_.calendarCount(deadline.cancellable());
    }

    std::optional<std::vector<CalendarText>> read(TimePoint start, TimePoint end) override {
        if (interruption_.stopped()) return std::nullopt;
        ContextScope scope(connection_.context());
        Deadline deadline(timing_.answerTimeout, interruption_);
        // A service that went away since the last call is connected anew once.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!connection_.connect(deadline.cancellable())) return std::nullopt;
            std::vector<CalendarText> texts;
            switch (connection_.read(start, end, deadline.cancellable(), texts)) {
                case ReadEnd::answered: return texts;
                case ReadEnd::notAnswering:
                case ReadEnd::stopped: return std::nullopt;
                case ReadEnd::lost: connection_.drop(); break;
            }
        }
        log_(LogLevel::warning, "Calendar service went away while it was read");
        return std::nullopt;
    }

    std::optional<std::string> stamp() override {
        if (interruption_.stopped()) return std::nullopt;
        ContextScope scope(connection_.context());
        Deadline deadline(timing_.answerTimeout, interruption_);
        if (!connection_.connect(deadline.cancellable())) return std::nullopt;
        return connection_.stamp(deadline.cancellable());
    }

    void stop() override { interruption_.stop(); }

private:
    Log log_;
    Timing timing_;
    Interruption interruption_;
    Connection connection_;
};

}  // namespace

}  // namespace platform::calendar_service

extern "C" __attribute__((visibility("default"))) bool wrenlyCalendarServiceLink(
    int interfaceVersion, const platform::calendar_service::Log& log, std::int64_t answerTimeout,
    std::int64_t remoteRefresh, std::unique_ptr<platform::calendar_service::Link>& link) {
    using namespace platform::calendar_service;
    if (interfaceVersion != kInterfaceVersion) return false;
    try {
        link = std::make_unique<ServiceLink>(
            log, Timing{std::chrono::milliseconds(answerTimeout), std::chrono::milliseconds(remoteRefresh)});
        return true;
    } catch (...) {
        return false;  // nothing may leave the library but its answer
    }
}

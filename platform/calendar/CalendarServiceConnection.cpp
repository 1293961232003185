// The connection runs on the link's thread alone, which also dispatches the
// ends of its openings whenever they come: nothing here needs a lock. The
// link's calls (CalendarServiceLink.cpp) wait for it on their own threads.
#include "platform/calendar/CalendarServiceConnection.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace platform::calendar_service {

namespace {

// The service that keeps the list of calendars (and activates the rest).
constexpr const char* kRegistryBusName = "org.gnome.evolution.dataserver.Sources5";

void noteDeath(EClient*, gpointer flag) {
    *static_cast<bool*>(flag) = true;
}

}  // namespace

// One calendar being opened. Its end arrives in the link's context whenever
// the service sends it, so the opening is shared with that callback, which
// may come after the connection is gone and then only drops it.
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
// the link's thread touches it.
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
        std::erase_if(cancelled_, [](const auto& each) { return each->done; });
        if (!(*opening)->done) cancelled_.push_back(*opening);
        return pending_.erase(opening);
    }

    Interruption& interruption_;
    Pending pending_;
    Pending cancelled_;  // until their ends have come
};

void OutageReport::report(const std::string& failure) {
    if (!reported_.exchange(true))
        log_(LogLevel::warning, "Calendar service unavailable, reading calendar files only: " + failure);
}

void OutageReport::reportKeeping(const std::string& failure) {
    if (!keepingReported_.exchange(true))
        log_(LogLevel::warning, "Calendar service slow, keeping the events its calendars gave last: " + failure);
}

Connection::Connection(Log log, Timing timing, Interruption& interruption, OutageReport& outage, GMainContext* context)
    : log_(std::move(log)),
      timing_(timing),
      interruption_(interruption),
      outage_(outage),
      context_(context),
      openings_(std::make_unique<Openings>(interruption)) {}

Connection::~Connection() {
    drop();
    // Cancelled openings end at once; a little wait lets their ends free
    // what they made. One that ends later only frees it then.
    bool late = false;
    GSource* timer = g_timeout_source_new_seconds(1);
    g_source_set_callback(
        timer,
        +[](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &late, nullptr);
    g_source_attach(timer, context_);
    while (openings_->settling() && !late) g_main_context_iteration(context_, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
}

Connection::Connected Connection::connect(GCancellable* cancellable) {
    // A registry outlives the service it talks to: one that went away, or
    // was started anew, is connected afresh, and with it every calendar.
    if (registry_) {
        const auto owner = registryOwner(cancellable, false);
        if (!owner) return Connected::cut;
        if (*owner != owner_) drop();
    }
    if (!registry_) {
        const auto owner = registryOwner(cancellable, true);
        if (!owner) return Connected::cut;
        owner_ = *owner;
        std::string failure;
        ErrorSlot error;
        if (owner_.empty())
            failure = "it is not running and cannot be started";
        else if (registry_.reset(e_source_registry_new_sync(cancellable, error.out())); !registry_ && error.cancelled())
            return Connected::cut;
        else if (!registry_)
            failure = error.message();
        if (!failure.empty()) {
            drop();
            reportOutage(failure);
            return Connected::no;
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
        if (!openings_->contains(uid)) openings_->start(source, uid, name, !unreadable_.contains(uid));
    }
    g_list_free_full(sources, g_object_unref);
    openings_->keepOnly(enabled_);
    for (auto each = calendars_.begin(); each != calendars_.end();)
        each = enabled_.contains(each->first) ? std::next(each) : forget(each);
    takeOpened();
    return Connected::yes;
}

void Connection::awaitOpenings(GCancellable* cancellable,
                               const std::function<bool(const std::string& uid, OpenCalendar& calendar)>& opened) {
    bool satisfied = false;
    const auto takeIn = [&] {
        for (const auto& uid : takeOpened()) satisfied = opened(uid, calendars_.at(uid)) || satisfied;
    };
    {
        const WakeOnCancel wake(cancellable, context_);
        while (!satisfied && openings_->awaited() && !g_cancellable_is_cancelled(cancellable)) {
            g_main_context_iteration(context_, TRUE);
            takeIn();
        }
    }
    takeIn();
    if (!g_cancellable_is_cancelled(cancellable) || interruption_.stopped()) return;
    for (const auto& opening : openings_->giveUp()) {
        if (unreadable_.insert(opening->uid).second)
            log_(LogLevel::warning, "Skipped calendar " + opening->name +
                                        ": the calendar service cannot open it: it did not answer in time; "
                                        "it is read once it opens");
    }
}

// Takes in the calendars whose opening has ended: those that opened,
// whose uids it returns, and says once why the others did not.
std::vector<std::string> Connection::takeOpened() {
    std::vector<std::string> opened;
    for (auto& opening : openings_->takeEnded()) {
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
        OpenCalendar calendar;
        calendar.name = opening->name;
        calendar.died = std::make_unique<bool>(false);
        g_signal_connect(opening->client.get(), "backend-died", G_CALLBACK(noteDeath), calendar.died.get());
        calendar.client = std::move(opening->client);
        if (calendars_.emplace(opening->uid, std::move(calendar)).second) opened.push_back(opening->uid);
    }
    return opened;
}

OpenCalendars::iterator Connection::forget(OpenCalendars::iterator calendar) {
    g_signal_handlers_disconnect_by_data(calendar->second.client.get(), calendar->second.died.get());
    return calendars_.erase(calendar);
}

void Connection::drop() {
    for (auto each = calendars_.begin(); each != calendars_.end();) each = forget(each);
    openings_->cancelAll();
    registry_.reset();
}

// The bus's unique name of the registry's service; empty when it has
// none, nothing when `cancellable` cut the question short. With `start`, the
// bus is asked to start it first: that answer is bounded, where the
// registry's own connecting waits for the bus's default timeout when nothing
// can be started.
std::optional<std::string> Connection::registryOwner(GCancellable* cancellable, bool start) const {
    // A question that failed: cut short, or told of no owner.
    const auto unanswered = [](const ErrorSlot& error) {
        return error.cancelled() ? std::nullopt : std::optional<std::string>("");
    };
    ErrorSlot error;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, error.out()));
    if (!bus) return unanswered(error);
    const int timeout = static_cast<int>(timing_.answerTimeout.count());
    const auto ask = [&](const char* method, GVariant* arguments, const GVariantType* answerType, ErrorSlot& failed) {
        return g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus", method, arguments, answerType,
                                           G_DBUS_CALL_FLAGS_NONE, timeout, cancellable, failed.out());
    };
    if (start) {
        ErrorSlot notStarted;
        GVariant* started =
            ask("StartServiceByName", g_variant_new("(su)", kRegistryBusName, 0u), G_VARIANT_TYPE("(u)"), notStarted);
        if (!started) return unanswered(notStarted);
        g_variant_unref(started);
    }
    ErrorSlot unowned;
    GVariant* answer = ask("GetNameOwner", g_variant_new("(s)", kRegistryBusName), G_VARIANT_TYPE("(s)"), unowned);
    if (!answer) return unanswered(unowned);
    const gchar* owner = nullptr;
    g_variant_get(answer, "(&s)", &owner);
    std::string name = owner ? owner : "";
    g_variant_unref(answer);
    return name;
}

}  // namespace platform::calendar_service

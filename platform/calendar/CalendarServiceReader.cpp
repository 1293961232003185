// A calendar's reader runs on a thread of its own, from start to end under
// the read's cancellable; its views' answers come in batches to a main
// context of the thread's own, so that a large answer is never held whole,
// with what the service told each view before it started, which the client
// library drops. Nothing waits for the thread: the link's thread takes the
// answer once the reader says it is done.
#include "platform/calendar/CalendarServiceReader.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/calendar/CalendarFetch.h"
#include "platform/calendar/CalendarServiceGlib.h"

namespace platform::calendar_service {

namespace {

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

bool isLost(const std::string& message) {
    // The message is all that tells a vanished service from a calendar's
    // own failure once the service wrapped the bus's error.
    return message.find("org.freedesktop.DBus.Error") != std::string::npos ||
           message.find("Backend is dead") != std::string::npos ||
           message.find("was not provided by any") != std::string::npos ||
           message.find("The connection is closed") != std::string::npos ||
           // A calendar's proxy whose service left the bus, before the
           // client heard that its backend died.
           message.find("without an owner") != std::string::npos;
}

// A call that did not answer in time or was stopped, a service that went
// away, or the calendar's own failure.
CalendarAnswer failureOf(const ErrorSlot& error, GCancellable* cancellable) {
    if (error.cancelled() || g_cancellable_is_cancelled(cancellable)) return {CalendarAnswer::Kind::notInTime, {}, {}};
    if (isLost(error.message())) return {CalendarAnswer::Kind::lost, {}, {}};
    return {CalendarAnswer::Kind::failed, {}, error.message()};
}

// A part's identifier as the service writes it in its notices: its UID,
// and for an occurrence a line break and its recurrence id.
std::string noticedIdOf(ICalComponent* component) {
    const gchar* uid = i_cal_component_get_uid(component);
    std::string id = uid ? uid : "";
    if (const GText recurrence(e_cal_util_component_get_recurid_as_string(component)); recurrence && *recurrence) {
        id += '\n';
        id += recurrence.get();
    }
    return id;
}

std::string noticedIdOf(const ECalComponentId* part) {
    const gchar* uid = e_cal_component_id_get_uid(part);
    const gchar* recurrence = e_cal_component_id_get_rid(part);
    std::string id = uid ? uid : "";
    if (recurrence && *recurrence) id += std::string("\n") + recurrence;
    return id;
}

// The parts the service told a view of before its start, each as last told,
// in the order first told. A change told later, once the view started, is
// one of these parts or one that the view's own answer gives as it is now.
class Told {
public:
    void add(GObjectPtr<ICalComponent> part) {
        std::string id = noticedIdOf(part.get());
        if (!parts_.contains(id)) order_.push_back(id);
        parts_[std::move(id)] = std::move(part);
    }
    // A part held is kept as last told, also when a removal by its UID
    // left it unknown whether it is there still; any other part changed is
    // in the view's own answer as it is now.
    void change(ICalComponent* part) {
        const auto found = parts_.find(noticedIdOf(part));
        if (found != parts_.end()) found->second.reset(i_cal_component_clone(part));
    }
    // The service names a removed part by its UID alone for a series, and,
    // as it writes the names, for one occurrence of it as well. It removes
    // one part told or given to the view, so the name says which only when
    // just one part of that UID was: otherwise each one held may or may not
    // be gone, and all are kept until the calendar says which it holds.
    void remove(const std::string& id) {
        if (id.find('\n') != std::string::npos) {
            parts_.erase(id);
            return;
        }
        const auto held = partsOf(id);
        if (held.size() == 1 && !given_.contains(id))
            parts_.erase(held.front());
        else if (!held.empty())
            unsure_.insert(id);
    }
    // The part `id`, given by the view itself after all. Its UID is kept
    // only while a part of it is held, the one case where a later removal
    // by that UID may be either.
    void forget(const std::string& id) {
        parts_.erase(id);
        const std::string uid = id.substr(0, id.find('\n'));
        if (!partsOf(uid).empty()) given_.insert(uid);
    }
    // The UIDs of which a removal left it unknown which parts are there still.
    [[nodiscard]] const std::set<std::string>& unsure() const { return unsure_; }
    // The parts of `uid` as the calendar holds them now (`current`, nothing
    // when it holds none): each part of it held that the calendar no longer
    // holds goes, and each one it holds is taken as it is now.
    void settle(const std::string& uid, const GSList* current) {
        std::map<std::string, ICalComponent*> now;
        for (const GSList* each = current; each; each = each->next) {
            ICalComponent* part = e_cal_component_get_icalcomponent(static_cast<ECalComponent*>(each->data));
            if (part) now.emplace(noticedIdOf(part), part);
        }
        for (const auto& id : partsOf(uid)) {
            const auto found = now.find(id);
            if (found == now.end())
                parts_.erase(id);
            else
                parts_[id].reset(i_cal_component_clone(found->second));
        }
        unsure_.erase(uid);
    }
    // Each part still held, in order; `take` says false to stop.
    bool give(const std::function<bool(ICalComponent*)>& take) const {
        for (const auto& id : order_)
            if (const auto found = parts_.find(id);
                found != parts_.end() && found->second && !take(found->second.get()))
                return false;
        return true;
    }

private:
    // The parts of `uid` held: the series or single event itself, and its
    // occurrences.
    [[nodiscard]] std::vector<std::string> partsOf(const std::string& uid) const {
        std::vector<std::string> ids;
        if (parts_.contains(uid)) ids.push_back(uid);
        const std::string prefix = uid + '\n';
        for (auto next = parts_.lower_bound(prefix); next != parts_.end() && next->first.starts_with(prefix); ++next)
            ids.push_back(next->first);
        return ids;
    }

    std::vector<std::string> order_;
    std::map<std::string, GObjectPtr<ICalComponent>> parts_;
    std::set<std::string> unsure_;
    std::set<std::string> given_;  // UIDs of parts the view gave while one of them was held
};

// What the service tells a calendar's view before it starts. The service
// tells a view of a change a moment after it stored it, also a view that is
// made but not yet started, and records the parts it told as sent: the
// view's own answer then leaves them out. The client library drops whatever
// comes before the start, so those parts would be lost without a word. The
// bus's notices are heard here, beside the library, from before the view is
// asked for until its start has been answered.
class EarlyNotices {
public:
    enum class Kind { added, modified, removed };

    // Listens on `bus`, the connection the client library speaks on, to the
    // views of the service process `sender` (every one when empty) until
    // `stop`; on no bus, hears nothing, which `follow` says.
    EarlyNotices(GDBusConnection* bus, std::string sender)
        : bus_(bus), sender_(std::move(sender)), heard_(std::make_shared<Heard>()) {
        if (!bus_) return;
        g_object_ref(bus_);
        // The filter runs on the bus's own thread, maybe after `stop`: it
        // holds its own share of what it fills.
        filter_ =
            g_dbus_connection_add_filter(bus_, &EarlyNotices::hear, new std::shared_ptr<Heard>(heard_),
                                         [](gpointer data) { delete static_cast<std::shared_ptr<Heard>*>(data); });
        // The bus sends a view's notices only to those who asked for them,
        // and the client library asks only once the view is made, which may
        // be after the first notice: asking here, before the view is, makes
        // the bus send every view's of the calendar's service process. The
        // filter above takes them; the bus handles this request before the
        // one for the view, which comes after it on the same connection.
        // Asked of the bus itself, so that nothing here queues the notices
        // for a handler while the reader waits.
        rule_ = ruleFor("");
        callBus("AddMatch", rule_);
    }
    ~EarlyNotices() {
        stop();
        if (bus_) g_object_unref(bus_);
    }
    EarlyNotices(const EarlyNotices&) = delete;
    EarlyNotices& operator=(const EarlyNotices&) = delete;

    // The view is known: only its notices count from now on. False when the
    // view speaks on another connection, whose notices cannot be heard here.
    bool follow(ECalClientView* view) {
        if (!filter_ || e_cal_client_view_get_connection(view) != bus_) return false;
        const std::string path = e_cal_client_view_get_object_path(view);
        // From here on only the view's own notices are asked for, so that a
        // start the service holds does not bring every other view's here.
        const std::string own = ruleFor(path);
        callBus("AddMatch", own);
        callBus("RemoveMatch", rule_);
        rule_ = own;
        const std::lock_guard lock(heard_->mutex);
        heard_->path = path;
        std::erase_if(heard_->notices, [&](const Notice& notice) {
            if (notice.path == path) return false;
            heard_->bytes -= g_variant_get_size(notice.body);
            g_variant_unref(notice.body);
            return true;
        });
        // Only a notice of this view's left out makes its notices unknown.
        heard_->tooMany = heard_->tooManyOf.unknown || heard_->tooManyOf.paths.contains(path);
        heard_->tooManyOf = {};
        return true;
    }
    void stop() {
        if (!rule_.empty()) callBus("RemoveMatch", rule_);
        rule_.clear();
        if (filter_) g_dbus_connection_remove_filter(bus_, filter_);
        filter_ = 0;
        const std::lock_guard lock(heard_->mutex);
        heard_->listening = false;
    }
    // The parts told before the start, each as last told; nothing when more
    // came than an answer may hold.
    [[nodiscard]] std::optional<Told> parts() const;

private:
    struct Notice {
        std::string path;
        Kind kind;
        GVariant* body;  // (as), one reference
    };
    struct Heard {
        std::mutex mutex;
        bool listening = true;
        std::string path;  // the view's, once known
        std::vector<Notice> notices;
        std::size_t bytes = 0;
        bool tooMany = false;
        // Before the view is known: the views whose notices were left out.
        struct {
            std::set<std::string> paths;
            bool unknown = false;  // too many views to name
        } tooManyOf;
        ~Heard() {
            for (const auto& notice : notices) g_variant_unref(notice.body);
        }
    };

    static GDBusMessage* hear(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data);

    [[nodiscard]] std::string ruleFor(const std::string& path) const {
        std::string rule = std::string("type='signal',interface='") + kViewInterface + "'";
        if (!sender_.empty()) rule += ",sender='" + sender_ + "'";
        if (!path.empty()) rule += ",path='" + path + "'";
        return rule;
    }
    // Sent at once, in order with what follows on the connection; no answer
    // is awaited.
    void callBus(const char* method, const std::string& rule) const {
        g_dbus_connection_call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                               g_variant_new("(s)", rule.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                               nullptr, nullptr);
    }

    static constexpr const char* kViewInterface = "org.gnome.evolution.dataserver.CalendarView";
    static constexpr std::size_t kViewsNamed = 256;

    GDBusConnection* bus_;
    std::string sender_;
    std::shared_ptr<Heard> heard_;
    guint filter_ = 0;
    std::string rule_;  // asked of the bus
};

GDBusMessage* EarlyNotices::hear(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL) return message;
    const char* interface = g_dbus_message_get_interface(message);
    const char* member = g_dbus_message_get_member(message);
    const char* path = g_dbus_message_get_path(message);
    if (!interface || !member || !path || std::strcmp(interface, kViewInterface) != 0) return message;
    Kind kind;
    if (std::strcmp(member, "ObjectsAdded") == 0)
        kind = Kind::added;
    else if (std::strcmp(member, "ObjectsModified") == 0)
        kind = Kind::modified;
    else if (std::strcmp(member, "ObjectsRemoved") == 0)
        kind = Kind::removed;
    else
        return message;
    GVariant* body = g_dbus_message_get_body(message);
    if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(as)"))) return message;
    auto& heard = **static_cast<std::shared_ptr<Heard>*>(data);
    const std::lock_guard lock(heard.mutex);
    if (!heard.listening || (!heard.path.empty() && heard.path != path)) return message;
    if (heard.bytes + g_variant_get_size(body) > CalendarFetch::kMaxTextBytes) {
        if (!heard.path.empty())
            heard.tooMany = true;
        else if (heard.tooManyOf.paths.size() < kViewsNamed)
            heard.tooManyOf.paths.insert(path);
        else
            heard.tooManyOf.unknown = true;
        return message;
    }
    heard.bytes += g_variant_get_size(body);
    heard.notices.push_back({path, kind, g_variant_ref(body)});
    return message;
}

std::optional<Told> EarlyNotices::parts() const {
    const std::lock_guard lock(heard_->mutex);
    if (heard_->tooMany) return std::nullopt;
    Told told;
    for (const auto& notice : heard_->notices) {
        GVariantIter* items = nullptr;
        g_variant_get(notice.body, "(as)", &items);
        const gchar* item = nullptr;
        while (g_variant_iter_loop(items, "&s", &item)) {
            if (notice.kind == Kind::removed) {
                told.remove(item);
                continue;
            }
            GObjectPtr<ICalComponent> component(i_cal_component_new_from_string(item));
            if (!component) continue;
            if (notice.kind == Kind::modified)
                told.change(component.get());
            else
                told.add(std::move(component));
        }
        g_variant_iter_free(items);
    }
    return told;
}

// Reads `query` through a view of its own, handing `take` every component as
// its batch arrives, so that a large answer is never held whole, and then
// the parts the service told the view before it started: `take` says false
// to stop the view. True when the view completed or was stopped by `take`;
// false with `error` set, or with the cancellable fired; nothing when what
// the view was told before its start cannot be known.
std::optional<bool> readThroughView(ECalClient* client, const std::string& query, GCancellable* cancellable,
                                    GMainContext* context, const std::function<bool(ICalComponent*)>& take,
                                    ErrorSlot& error) {
    // The connection the client library speaks on: the process's own to the
    // session bus, already made by the client.
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    const GText sender(e_client_dup_bus_name(E_CLIENT(client)));
    EarlyNotices early(bus.get(), sender ? sender.get() : "");
    ECalClientView* made = nullptr;
    if (!e_cal_client_get_view_sync(client, query.c_str(), &made, cancellable, error.out())) return false;
    GObjectPtr<ECalClientView> view(made);
    const bool heard = early.follow(view.get());
    struct Progress {
        const std::function<bool(ICalComponent*)>* take = nullptr;
        Told told;
        bool wanted = true;
        bool complete = false;
        GErrorPtr failure;
        std::exception_ptr thrown;  // by `take`, carried past GLib's frames
    } progress;
    progress.take = &take;
    const auto added = +[](ECalClientView*, const GSList* objects, gpointer data) {
        auto* state = static_cast<Progress*>(data);
        try {
            for (const GSList* each = objects; each && state->wanted; each = each->next) {
                auto* part = static_cast<ICalComponent*>(each->data);
                // Heard before the start as well, maybe by a hair: here already.
                state->told.forget(noticedIdOf(part));
                state->wanted = (*state->take)(part);
            }
        } catch (...) {
            state->thrown = std::current_exception();
            state->wanted = false;
        }
    };
    const auto modified = +[](ECalClientView*, const GSList* objects, gpointer data) {
        auto* state = static_cast<Progress*>(data);
        for (const GSList* each = objects; each; each = each->next)
            state->told.change(static_cast<ICalComponent*>(each->data));
    };
    const auto removed = +[](ECalClientView*, const GSList* ids, gpointer data) {
        auto* state = static_cast<Progress*>(data);
        for (const GSList* each = ids; each; each = each->next)
            state->told.remove(noticedIdOf(static_cast<const ECalComponentId*>(each->data)));
    };
    const auto completed = +[](ECalClientView*, const GError* failure, gpointer data) {
        auto* state = static_cast<Progress*>(data);
        state->complete = true;
        if (failure) state->failure.reset(g_error_copy(failure));
    };
    g_signal_connect(view.get(), "objects-added", G_CALLBACK(added), &progress);
    g_signal_connect(view.get(), "objects-modified", G_CALLBACK(modified), &progress);
    g_signal_connect(view.get(), "objects-removed", G_CALLBACK(removed), &progress);
    g_signal_connect(view.get(), "complete", G_CALLBACK(completed), &progress);
    e_cal_client_view_start(view.get(), error.out());
    // Whatever comes from here on reaches the handlers above, which run only
    // as the loop below turns.
    early.stop();
    auto told = early.parts();
    if (!heard || !told) {
        g_signal_handlers_disconnect_by_data(view.get(), &progress);
        ErrorSlot ignored;
        e_cal_client_view_stop(view.get(), ignored.out());
        return std::nullopt;
    }
    progress.told = std::move(*told);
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
    // Asked of the calendar for each UID of which a removal could have named
    // more than one part, which is seldom: a series changed more than once
    // while the view waited to start.
    for (const auto unsure = progress.told.unsure(); const auto& uid : unsure) {
        GSList* current = nullptr;
        ErrorSlot partsError;
        if (e_cal_client_get_objects_for_uid_sync(client, uid.c_str(), &current, cancellable, partsError.out())) {
            progress.told.settle(uid, current);
            g_slist_free_full(current, g_object_unref);
        } else if (g_error_matches(*partsError.out(), E_CAL_CLIENT_ERROR, E_CAL_CLIENT_ERROR_OBJECT_NOT_FOUND)) {
            progress.told.settle(uid, nullptr);
        } else if (partsError.cancelled() || g_cancellable_is_cancelled(cancellable)) {
            g_propagate_error(error.out(), g_error_copy(*partsError.out()));
            return false;
        } else {
            // Which occurrences are left is not known: the calendar is read
            // again, rather than one series costing its whole answer.
            return std::nullopt;
        }
    }
    progress.told.give(take);
    return true;
}

std::string tooLargeFailure() {
    return "its events of the span are larger than " + std::to_string(CalendarFetch::kMaxTextBytes / (1024 * 1024)) +
           " MiB";
}

// What identifies one part of a calendar: its UID, and for an occurrence of
// a series its recurrence id. A part without UID, which the service does not
// store, is known by its text.
std::string partIdOf(ICalComponent* component, const std::string& text) {
    const gchar* uid = i_cal_component_get_uid(component);
    if (!uid) return text;
    std::string id = uid;
    if (const GObjectPtr<ICalProperty> recurrence(
            i_cal_component_get_first_property(component, I_CAL_RECURRENCEID_PROPERTY));
        recurrence) {
        const GText value(i_cal_property_as_ical_string(recurrence.get()));
        id += '\n';
        if (value) id += value.get();
    }
    return id;
}

// The parts that one view gave, each with a digest of its text: a part the
// view gives twice is taken once, and one it gives twice in two ways says
// that the calendar changed under the view.
class Parts {
public:
    enum class Added { anew, again, differently };

    Added add(const std::string& id, const std::string& text) {
        const std::size_t digest = std::hash<std::string>{}(text);
        const auto [at, inserted] = digests_.emplace(id, digest);
        if (inserted) return Added::anew;
        return at->second == digest ? Added::again : Added::differently;
    }

private:
    std::map<std::string, std::size_t> digests_;
};

// One reading of a calendar: its events of the span, every part of each
// series they belong to, and the zones they name, as one VCALENDAR; nothing
// when a view gave one part in two ways, or what the service told a view
// before its start cannot be known. Reading stops as soon as the text passes
// the size bound.
std::optional<CalendarAnswer> readOnce(ECalClient* client, const std::string& query, GCancellable* cancellable,
                                       GMainContext* context) {
    std::string events;
    std::set<std::string> zoneIds;
    std::set<std::string> series;
    // Each series named here comes back below as text at least as long as
    // its identifier, so the identifiers count against the bound as well: a
    // calendar of endless series stops here rather than after listing them.
    std::size_t seriesBytes = 0;
    Parts span;
    bool disagree = false;
    const auto fromSpan = [&](ICalComponent* component) {
        const std::string text = asText(component);
        std::string id = partIdOf(component, text);
        switch (span.add(id, text)) {
            case Parts::Added::differently: disagree = true; return false;
            case Parts::Added::again: return true;  // told twice, as the service now and then does
            case Parts::Added::anew: break;
        }
        if (!partOfSeries(component)) {
            collectZoneIds(component, zoneIds);
            events += text;
        } else if (const gchar* uid = i_cal_component_get_uid(component)) {
            if (series.insert(uid).second) seriesBytes += std::strlen(uid);
        }
        return events.size() + seriesBytes <= CalendarFetch::kMaxTextBytes;
    };
    ErrorSlot error;
    const auto spanRead = readThroughView(client, query, cancellable, context, fromSpan, error);
    if (!spanRead || disagree) return std::nullopt;
    if (!*spanRead) return failureOf(error, cancellable);
    if (events.size() + seriesBytes > CalendarFetch::kMaxTextBytes)
        return CalendarAnswer{CalendarAnswer::Kind::failed, {}, tooLargeFailure()};
    // Every part of those series, also the occurrences moved out of the
    // span, in one answer for many series rather than one call each.
    Parts ofSeries;
    const auto fromSeries = [&](ICalComponent* component) {
        const std::string text = asText(component);
        switch (ofSeries.add(partIdOf(component, text), text)) {
            case Parts::Added::differently: disagree = true; return false;
            case Parts::Added::again: return true;
            case Parts::Added::anew: break;
        }
        collectZoneIds(component, zoneIds);
        events += text;
        return events.size() <= CalendarFetch::kMaxTextBytes;
    };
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
        const auto partsRead = readThroughView(client, partsText, cancellable, context, fromSeries, partsError);
        if (!partsRead || disagree) return std::nullopt;
        if (!*partsRead) return failureOf(partsError, cancellable);
    }
    if (events.size() > CalendarFetch::kMaxTextBytes)
        return CalendarAnswer{CalendarAnswer::Kind::failed, {}, tooLargeFailure()};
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
    if (text.size() > CalendarFetch::kMaxTextBytes)
        return CalendarAnswer{CalendarAnswer::Kind::failed, {}, tooLargeFailure()};
    return CalendarAnswer{CalendarAnswer::Kind::text, std::move(text), {}};
}

// One calendar's answer, read again while its readings disagree: a few
// times at most, and within the read's deadline. Runs on a thread of its own.
CalendarAnswer readCalendar(ECalClient* client, const std::string& query, GCancellable* cancellable) {
    constexpr int kReadings = 3;
    const OwnContext context;
    for (int reading = 1;; ++reading) {
        auto answer = readOnce(client, query, cancellable, context.get());
        if (!answer && reading < kReadings) continue;
        if (!answer) return {CalendarAnswer::Kind::partial, {}, {}};
        if (reading > 1 && answer->kind == CalendarAnswer::Kind::text) answer->readAgain = true;
        // The deadline came before a whole answer: what came before it was in part.
        if (reading > 1 && answer->kind == CalendarAnswer::Kind::notInTime)
            answer->kind = CalendarAnswer::Kind::partial;
        return std::move(*answer);
    }
}

}  // namespace

std::shared_ptr<CalendarReader> CalendarReader::start(std::string uid, ECalClient* client, std::string query,
                                                      GCancellable* cancellable, GMainContext* waiter) {
    auto reader = std::make_shared<CalendarReader>(Made{}, std::move(uid), std::move(query));
    // The thread's own, whatever outlives it. The client goes first, as the
    // reader ends: the link's thread usually holds it still, and lets it go.
    g_object_ref(client);
    g_object_ref(cancellable);
    g_main_context_ref(waiter);
    try {
        std::thread([reader, client, cancellable, waiter] {
            // Not the name of the link's thread, which started it: that one
            // alone carries it.
            pthread_setname_np(pthread_self(), kThreadName);
            try {
                reader->answer_ = readCalendar(client, reader->query_, cancellable);
            } catch (...) {
                reader->failure_ = std::current_exception();
            }
            g_object_unref(client);
            reader->done_ = true;
            g_main_context_wakeup(waiter);
            g_main_context_unref(waiter);
            g_object_unref(cancellable);
        }).detach();
    } catch (...) {
        g_object_unref(client);
        g_object_unref(cancellable);
        g_main_context_unref(waiter);
        reader->failure_ = std::current_exception();
        reader->done_ = true;
    }
    return reader;
}

CalendarAnswer CalendarReader::takeAnswer() {
    if (!failure_) return std::move(answer_);
    std::string why = "reading it failed";
    try {
        std::rethrow_exception(failure_);
    } catch (const std::exception& error) {
        why += std::string(": ") + error.what();
    } catch (...) {
    }
    return {CalendarAnswer::Kind::failed, {}, why};
}

}  // namespace platform::calendar_service

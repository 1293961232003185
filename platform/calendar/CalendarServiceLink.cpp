// The calendar service's link: the desktop's calendar service read through
// libecal, built into libwrenly_calendar_service.so. All GLib objects of a
// link belong to one main context of its own, made the thread default of the
// calling thread for each call, so that no GLib main loop has to run
// anywhere: the signals the service's objects queue there are dispatched at
// the start of each call.
#include "platform/calendar/CalendarServiceLink.h"

#include <libecal/libecal.h>

#include <condition_variable>
#include <ctime>
#include <map>
#include <set>
#include <stop_token>
#include <thread>

#include "platform/calendar/CalendarFetch.h"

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

// A cancellable that cancels itself once `timeout` has passed, for the
// libecal calls that would otherwise wait on the bus for as long as it lets
// them (25 s and more).
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds timeout)
        : cancellable_(g_cancellable_new()), timer_([timeout, cancellable = cancellable_.get()](std::stop_token stop) {
              std::mutex mutex;
              std::unique_lock lock(mutex);
              std::condition_variable_any wake;
              if (!wake.wait_for(lock, stop, timeout, [] { return false; }) && !stop.stop_requested())
                  g_cancellable_cancel(cancellable);
          }) {}
    ~Deadline() {
        timer_.request_stop();
        timer_.join();
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    [[nodiscard]] GCancellable* cancellable() const { return cancellable_.get(); }

private:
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

std::string utcStamp(TimePoint time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm fields{};
    ::gmtime_r(&seconds, &fields);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &fields);
    return text;
}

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

// The service that keeps the list of calendars (and activates the rest).
constexpr const char* kRegistryBusName = "org.gnome.evolution.dataserver.Sources5";

void noteDeath(EClient*, gpointer flag) {
    *static_cast<bool*>(flag) = true;
}

struct Timing {
    std::chrono::milliseconds answerTimeout;
    std::chrono::milliseconds remoteRefresh;
};

class Connection {
public:
    Connection(Log log, Timing timing) : log_(std::move(log)), timing_(timing), context_(g_main_context_new()) {}
    ~Connection() {
        {
            ContextScope scope(context_);
            drop();
        }
        g_main_context_unref(context_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    [[nodiscard]] GMainContext* context() const { return context_; }

    // Connects the registry and every enabled calendar not yet connected;
    // false when the service does not answer.
    bool connect() {
        Deadline deadline(timing_.answerTimeout);
        // A registry outlives the service it talks to: one that went away, or
        // was started anew, is connected afresh, and with it every calendar.
        if (registry_ && registryOwner(deadline.cancellable(), false) != owner_) drop();
        if (!registry_) {
            std::string failure;
            ErrorSlot error;
            if ((owner_ = registryOwner(deadline.cancellable(), true)).empty())
                failure = "it is not running and cannot be started";
            else if (registry_.reset(e_source_registry_new_sync(deadline.cancellable(), error.out())); !registry_)
                failure = error.cancelled() ? std::string("it did not answer in time") : error.message();
            if (!failure.empty()) {
                drop();
                if (!outageReported_)
                    log_(LogLevel::warning, "Calendar service unavailable, reading calendar files only: " + failure);
                outageReported_ = true;
                return false;
            }
            outageReported_ = false;
        }
        GList* sources = e_source_registry_list_enabled(registry_.get(), E_SOURCE_EXTENSION_CALENDAR);
        std::set<std::string> enabled;
        for (GList* each = sources; each; each = each->next) {
            auto* source = E_SOURCE(each->data);
            auto* backend = E_SOURCE_BACKEND(e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR));
            const gchar* backendName = e_source_backend_get_backend_name(backend);
            // The address book's birthdays: no meetings, and reading them
            // would start the address-book service.
            if (backendName && std::string_view(backendName) == "contacts") continue;
            const std::string uid = e_source_get_uid(source);
            const gchar* displayName = e_source_get_display_name(source);
            enabled.insert(uid);
            if (auto known = calendars_.find(uid); known != calendars_.end()) {
                if (!*known->second.died) {
                    known->second.name = displayName ? displayName : uid;
                    continue;
                }
                forget(known);
            }
            ErrorSlot error;
            GObjectPtr<EClient> client(e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS,
                                                                 static_cast<guint32>(-1), deadline.cancellable(),
                                                                 error.out()));
            if (!client) {
                if (unreadable_.insert(uid).second)
                    log_(LogLevel::warning, "Skipped calendar " + std::string(displayName ? displayName : uid) +
                                                ": the calendar service cannot open it: " + error.message());
                continue;
            }
            unreadable_.erase(uid);
            Calendar calendar;
            calendar.name = displayName ? displayName : uid;
            calendar.died = std::make_unique<bool>(false);
            g_signal_connect(client.get(), "backend-died", G_CALLBACK(noteDeath), calendar.died.get());
            calendar.client = std::move(client);
            calendars_.emplace(uid, std::move(calendar));
        }
        g_list_free_full(sources, g_object_unref);
        for (auto each = calendars_.begin(); each != calendars_.end();)
            each = enabled.contains(each->first) ? std::next(each) : forget(each);
        return true;
    }

    [[nodiscard]] std::size_t calendarCount() const { return calendars_.size(); }

    // Every calendar's events of the span, appended to `texts`; false when
    // the service went away meanwhile.
    bool read(TimePoint start, TimePoint end, std::vector<CalendarText>& texts) {
        // Two days' margin on each side for all-day and floating events, whose
        // time the service reckons in a zone of its own; the fetch keeps to
        // the span exactly.
        const auto margin = std::chrono::hours(48);
        const std::string query = "(occur-in-time-range? (make-time \"" + utcStamp(start - margin) +
                                  "\") (make-time \"" + utcStamp(end + margin) + "\"))";
        for (auto& [uid, calendar] : calendars_) {
            Deadline deadline(timing_.answerTimeout);
            std::string failure;
            const auto text = calendarText(calendar, query, deadline.cancellable(), failure);
            if (text) {
                texts.push_back({calendar.name, std::move(*text)});
                continue;
            }
            if (failure.empty()) return false;
            log_(LogLevel::warning, "Skipped calendar " + calendar.name + ": " + failure);
        }
        return true;
    }

    // The calendars and their revisions; refreshes calendars kept on a
    // server now and then first.
    std::string stamp() {
        Deadline deadline(timing_.answerTimeout);
        const auto now = std::chrono::steady_clock::now();
        std::string stamp;
        for (auto& [uid, calendar] : calendars_) {
            auto* client = calendar.client.get();
            if (e_client_check_refresh_supported(client) &&
                (!calendar.lastRefresh || now - *calendar.lastRefresh >= timing_.remoteRefresh)) {
                calendar.lastRefresh = now;
                ErrorSlot ignored;  // a server that is down answers nothing new, which is what it holds
                e_client_refresh_sync(client, deadline.cancellable(), ignored.out());
            }
            gchar* value = nullptr;
            ErrorSlot error;
            e_client_get_backend_property_sync(client, E_CAL_BACKEND_PROPERTY_REVISION, &value, deadline.cancellable(),
                                               error.out());
            GText revision(value);
            stamp += uid + "=" + (revision ? revision.get() : "?") + "\n";
        }
        return stamp;
    }

    // Forgets the registry and every calendar, to connect anew next time.
    void drop() {
        for (auto each = calendars_.begin(); each != calendars_.end();) each = forget(each);
        registry_.reset();
    }

private:
    struct Calendar {
        GObjectPtr<EClient> client;
        std::string name;
        std::unique_ptr<bool> died;  // set by the client's "backend-died"
        std::optional<std::chrono::steady_clock::time_point> lastRefresh;
    };
    using Calendars = std::map<std::string, Calendar>;

    Calendars::iterator forget(Calendars::iterator calendar) {
        g_signal_handlers_disconnect_by_data(calendar->second.client.get(), calendar->second.died.get());
        return calendars_.erase(calendar);
    }

    // One calendar's events of the span, every part of each series they
    // belong to, and the zones they name, as one VCALENDAR. Nothing with an
    // empty `failure` when the service is gone.
    std::optional<std::string> calendarText(Calendar& calendar, const std::string& query, GCancellable* cancellable,
                                            std::string& failure) {
        auto* client = E_CAL_CLIENT(calendar.client.get());
        GSList* found = nullptr;
        ErrorSlot error;
        if (!e_cal_client_get_object_list_sync(client, query.c_str(), &found, cancellable, error.out()))
            return answerFailure(error, failure);
        std::string events;
        std::set<std::string> zoneIds;
        std::set<std::string> series;
        bool tooLarge = false;
        const auto add = [&](ICalComponent* component) {
            collectZoneIds(component, zoneIds);
            events += asText(component);
            tooLarge = tooLarge || events.size() > CalendarFetch::kMaxTextBytes;
        };
        for (GSList* each = found; each && !tooLarge; each = each->next) {
            auto* component = static_cast<ICalComponent*>(each->data);
            if (!partOfSeries(component)) {
                add(component);
                continue;
            }
            if (const gchar* uid = i_cal_component_get_uid(component)) series.insert(uid);
        }
        g_slist_free_full(found, g_object_unref);
        // Every part of those series, also the occurrences moved out of the
        // span, in one answer for many series rather than one call each.
        constexpr std::size_t kSeriesPerQuery = 500;
        for (auto next = series.begin(); next != series.end() && !tooLarge;) {
            GString* query = g_string_new("(or");
            for (std::size_t n = 0; n < kSeriesPerQuery && next != series.end(); ++n, ++next) {
                g_string_append(query, " (uid? ");
                e_sexp_encode_string(query, next->c_str());
                g_string_append(query, ")");
            }
            g_string_append(query, ")");
            GSList* parts = nullptr;
            ErrorSlot partsError;
            const gboolean answered =
                e_cal_client_get_object_list_sync(client, query->str, &parts, cancellable, partsError.out());
            g_string_free(query, TRUE);
            if (!answered) return answerFailure(partsError, failure);
            for (GSList* part = parts; part && !tooLarge; part = part->next)
                add(static_cast<ICalComponent*>(part->data));
            g_slist_free_full(parts, g_object_unref);
        }
        if (tooLarge) {
            failure = "its events of the span are larger than " +
                      std::to_string(CalendarFetch::kMaxTextBytes / (1024 * 1024)) + " MiB";
            return std::nullopt;
        }
        std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Wrenly//Calendar service//EN\r\n";
        for (const auto& id : zoneIds) {
            ICalTimezone* zone = nullptr;  // the client's own
            ErrorSlot zoneError;
            if (!e_cal_client_get_timezone_sync(client, id.c_str(), &zone, cancellable, zoneError.out()) || !zone) {
                if (zoneError.cancelled()) return answerFailure(zoneError, failure);
                continue;  // the fetch reads the zone's name as a file without its definition
            }
            GObjectPtr<ICalComponent> definition(i_cal_timezone_get_component(zone));
            if (definition) text += asText(definition.get());
        }
        text += events;
        text += "END:VCALENDAR\r\n";
        if (text.size() > CalendarFetch::kMaxTextBytes) {
            failure = "its events of the span are larger than " +
                      std::to_string(CalendarFetch::kMaxTextBytes / (1024 * 1024)) + " MiB";
            return std::nullopt;
        }
        return text;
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

    // A calendar that did not answer in time is skipped; an error of the
    // bus means the service went away (an empty `failure`).
    static std::optional<std::string> answerFailure(const ErrorSlot& error, std::string& failure) {
        if (error.cancelled())
            failure = "the calendar service did not answer in time";
        else if (isLost(error))
            failure.clear();
        else
            failure = error.message();
        return std::nullopt;
    }

    static bool isLost(const ErrorSlot& error) {
        // The message is all that tells a vanished service from a calendar's
        // own failure once the service wrapped the bus's error.
        const std::string message = error.message();
        return message.find("org.freedesktop.DBus.Error") != std::string::npos ||
               message.find("Backend is dead") != std::string::npos ||
               message.find("was not provided by any") != std::string::npos ||
               message.find("The connection is closed") != std::string::npos;
    }

    Log log_;
    Timing timing_;
    GMainContext* context_;
    GObjectPtr<ESourceRegistry> registry_;
    Calendars calendars_;
    std::set<std::string> unreadable_;  // calendars whose failure was logged
    bool outageReported_ = false;
    std::string owner_;  // the registry service's name on the bus when it was connected
};

// A link holds one connection and enters its context for each call.
class ServiceLink final : public Link {
public:
    ServiceLink(Log log, Timing timing) : log_(log), connection_(std::move(log), timing) {}

    std::optional<std::size_t> calendarCount() override {
        ContextScope scope(connection_.context());
        if (!connection_.connect()) return std::nullopt;
        return connection_.calendarCount();
    }

    std::optional<std::vector<CalendarText>> read(TimePoint start, TimePoint end) override {
        ContextScope scope(connection_.context());
        // A service that went away since the last call is connected anew once.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!connection_.connect()) return std::nullopt;
            std::vector<CalendarText> texts;
            if (connection_.read(start, end, texts)) return texts;
            connection_.drop();
        }
        log_(LogLevel::warning, "Calendar service went away while it was read");
        return std::nullopt;
    }

    std::optional<std::string> stamp() override {
        ContextScope scope(connection_.context());
        if (!connection_.connect()) return std::nullopt;
        return connection_.stamp();
    }

private:
    Log log_;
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

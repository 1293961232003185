// Making and filling a test calendar with libecal, the library calendar
// programs of the desktop use.
#include "ServiceCalendar.h"

#include <fcntl.h>
#include <libecal/libecal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

namespace servicetest {

namespace {

void check(gboolean done, GError* error, const std::string& what) {
    if (done) return;
    const std::string message = what + ": " + (error && error->message ? error->message : "failed");
    if (error) g_error_free(error);
    throw std::runtime_error(message);
}

ICalComponent* parsed(const std::string& text) {
    ICalComponent* component = i_cal_component_new_from_string(text.c_str());
    if (!component) throw std::runtime_error("not iCalendar text: " + text);
    return component;
}

}  // namespace

struct ServiceCalendar::Parts {
    ESourceRegistry* registry = nullptr;
    ESource* source = nullptr;
    EClient* client = nullptr;

    ~Parts() {
        if (client) g_object_unref(client);
        if (source) {
            // The registry's own object of the calendar, not the one it was made from.
            if (ESource* stored =
                    registry ? e_source_registry_ref_source(registry, e_source_get_uid(source)) : nullptr) {
                e_source_remove_sync(stored, nullptr, nullptr);
                g_object_unref(stored);
            }
            g_object_unref(source);
        }
        if (registry) g_object_unref(registry);
    }

    void make(const std::string& displayName, const CalDav* server) {
        GError* error = nullptr;
        registry = e_source_registry_new_sync(nullptr, &error);
        check(registry != nullptr, error, "the calendar service's registry");
        source = e_source_new(nullptr, nullptr, &error);
        check(source != nullptr, error, "a new source");
        e_source_set_display_name(source, displayName.c_str());
        auto* calendar = E_SOURCE_BACKEND(e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR));
        if (!server) {
            e_source_set_parent(source, "local-stub");
            e_source_backend_set_backend_name(calendar, "local");
        } else {
            e_source_backend_set_backend_name(calendar, "caldav");
            auto* login = E_SOURCE_AUTHENTICATION(e_source_get_extension(source, E_SOURCE_EXTENSION_AUTHENTICATION));
            e_source_authentication_set_host(login, server->host.c_str());
            e_source_authentication_set_port(login, static_cast<guint16>(server->port));
            e_source_authentication_set_method(login, "none");
            auto* security = E_SOURCE_SECURITY(e_source_get_extension(source, E_SOURCE_EXTENSION_SECURITY));
            e_source_security_set_method(security, "none");
            auto* webdav = E_SOURCE_WEBDAV(e_source_get_extension(source, E_SOURCE_EXTENSION_WEBDAV_BACKEND));
            e_source_webdav_set_resource_path(webdav, server->path.c_str());
        }
        check(e_source_registry_commit_source_sync(registry, source, nullptr, &error), error, "a new calendar");
        // The calendar factory learns of the new source from the registry a
        // moment after the commit; on a busy machine the first connection can
        // come before that and be told there is no such source.
        for (int attempt = 0;; ++attempt) {
            client = e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, static_cast<guint32>(-1),
                                               nullptr, &error);
            if (client || attempt == 100 || !error || !g_strrstr(error->message, "No such source")) break;
            g_clear_error(&error);
            g_usleep(100 * 1000);
        }
        check(client != nullptr, error, "the new calendar");
    }

    ECalClient* calendar() const { return E_CAL_CLIENT(client); }
};

ServiceCalendar::ServiceCalendar(const std::string& displayName) : parts_(std::make_unique<Parts>()) {
    parts_->make(displayName, nullptr);
}

ServiceCalendar::ServiceCalendar(const std::string& displayName, const CalDav& server)
    : parts_(std::make_unique<Parts>()) {
    parts_->make(displayName, &server);
}

ServiceCalendar::~ServiceCalendar() = default;

std::string ServiceCalendar::uid() const {
    return e_source_get_uid(parts_->source);
}

void ServiceCalendar::import(const std::string& calendarText) {
    ICalComponent* calendar = parsed(calendarText);
    GError* error = nullptr;
    const gboolean done =
        e_cal_client_receive_objects_sync(parts_->calendar(), calendar, E_CAL_OPERATION_FLAG_NONE, nullptr, &error);
    g_object_unref(calendar);
    check(done, error, "importing a calendar");
}

void ServiceCalendar::create(const std::string& eventText, const std::string& zoneText) {
    GError* error = nullptr;
    if (!zoneText.empty()) {
        ICalComponent* definition = parsed(zoneText);
        ICalTimezone* zone = i_cal_timezone_new();
        i_cal_timezone_set_component(zone, definition);
        const gboolean added = e_cal_client_add_timezone_sync(parts_->calendar(), zone, nullptr, &error);
        g_object_unref(zone);
        g_object_unref(definition);
        check(added, error, "adding a zone");
    }
    ICalComponent* event = parsed(eventText);
    gchar* uid = nullptr;
    const gboolean done =
        e_cal_client_create_object_sync(parts_->calendar(), event, E_CAL_OPERATION_FLAG_NONE, &uid, nullptr, &error);
    g_free(uid);
    g_object_unref(event);
    check(done, error, "creating an event");
}

void ServiceCalendar::changeOccurrence(const std::string& eventText) {
    ICalComponent* event = parsed(eventText);
    GError* error = nullptr;
    const gboolean done = e_cal_client_modify_object_sync(parts_->calendar(), event, E_CAL_OBJ_MOD_THIS,
                                                          E_CAL_OPERATION_FLAG_NONE, nullptr, &error);
    g_object_unref(event);
    check(done, error, "changing an occurrence");
}

void ServiceCalendar::removeSeries(const std::string& uid) {
    GError* error = nullptr;
    check(e_cal_client_remove_object_sync(parts_->calendar(), uid.c_str(), nullptr, E_CAL_OBJ_MOD_ALL,
                                          E_CAL_OPERATION_FLAG_NONE, nullptr, &error),
          error, "removing a series");
}

void ServiceCalendar::removeSeriesLeavingMovedOccurrences(const std::string& uid) {
    GError* error = nullptr;
    check(e_cal_client_remove_object_sync(parts_->calendar(), uid.c_str(), nullptr, E_CAL_OBJ_MOD_THIS,
                                          E_CAL_OPERATION_FLAG_NONE, nullptr, &error),
          error, "removing a series without its moved occurrences");
}

void ServiceCalendar::removeOccurrence(const std::string& uid, const std::string& recurrenceId) {
    GError* error = nullptr;
    check(e_cal_client_remove_object_sync(parts_->calendar(), uid.c_str(), recurrenceId.c_str(), E_CAL_OBJ_MOD_THIS,
                                          E_CAL_OPERATION_FLAG_NONE, nullptr, &error),
          error, "removing an occurrence");
}

void ServiceCalendar::waitUntilViewsAreTold() {
    using namespace std::chrono;
    static std::atomic<int> made = 0;
    const std::string uid = "told-" + std::to_string(::getpid()) + "-" + std::to_string(made++) + "@example.org";
    // The view's notices come to the context that is the thread's default when it starts.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    struct Seen {
        std::string uid;
        bool complete = false;
        bool told = false;
    } seen{uid};
    ECalClientView* view = nullptr;
    std::string failure;
    GError* error = nullptr;
    const std::string query = "(uid? \"" + uid + "\")";
    if (e_cal_client_get_view_sync(parts_->calendar(), query.c_str(), &view, nullptr, &error)) {
        g_signal_connect(view, "complete", G_CALLBACK(+[](ECalClientView*, const GError*, gpointer data) {
                             static_cast<Seen*>(data)->complete = true;
                         }),
                         &seen);
        g_signal_connect(
            view, "objects-added", G_CALLBACK(+[](ECalClientView*, const GSList* objects, gpointer data) {
                auto* state = static_cast<Seen*>(data);
                for (const GSList* each = objects; each; each = each->next)
                    if (const gchar* added = i_cal_component_get_uid(static_cast<ICalComponent*>(each->data));
                        added && state->uid == added)
                        state->told = true;
            }),
            &seen);
        e_cal_client_view_start(view, &error);
    }
    const auto waitFor = [&](const bool& done, const char* what) {
        const auto end = steady_clock::now() + seconds(30);
        while (!done && failure.empty()) {
            if (steady_clock::now() > end) failure = std::string("the calendar service never told a view ") + what;
            g_main_context_iteration(context, FALSE);
            std::this_thread::sleep_for(milliseconds(5));
        }
    };
    if (error)
        failure = std::string("a view of the calendar: ") + error->message;
    else
        waitFor(seen.complete, "that it was complete");
    if (failure.empty()) {
        try {
            create("BEGIN:VEVENT\r\nUID:" + uid +
                   "\r\nSUMMARY:Told\r\nDTSTART:20000101T000000Z\r\nDURATION:PT1M\r\nEND:VEVENT\r\n");
            waitFor(seen.told, "of a new event");
        } catch (const std::exception& thrown) {
            failure = thrown.what();
        }
    }
    if (view) {
        g_signal_handlers_disconnect_by_data(view, &seen);
        e_cal_client_view_stop(view, nullptr);
        g_object_unref(view);
    }
    g_clear_error(&error);
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    if (!failure.empty()) throw std::runtime_error(failure);
}

void ServiceCalendar::syncUntil(std::size_t count) {
    using namespace std::chrono;
    const auto end = steady_clock::now() + seconds(30);
    while (true) {
        GError* error = nullptr;
        check(e_client_refresh_sync(parts_->client, nullptr, &error), error, "syncing with the server");
        GSList* events = nullptr;
        check(e_cal_client_get_object_list_sync(parts_->calendar(), "#t", &events, nullptr, &error), error,
              "listing the calendar");
        const std::size_t held = g_slist_length(events);
        g_slist_free_full(events, g_object_unref);
        if (held >= count) return;
        if (steady_clock::now() > end)
            throw std::runtime_error("the calendar service holds " + std::to_string(held) + " of " +
                                     std::to_string(count) + " events after 30 s");
        std::this_thread::sleep_for(milliseconds(200));
    }
}

namespace {

// The registry's own object of a calendar, removed.
void removeSource(const std::string& uid) {
    ESourceRegistry* registry = e_source_registry_new_sync(nullptr, nullptr);
    if (!registry) return;
    if (ESource* stored = e_source_registry_ref_source(registry, uid.c_str())) {
        e_source_remove_sync(stored, nullptr, nullptr);
        g_object_unref(stored);
    }
    g_object_unref(registry);
}

}  // namespace

std::size_t enabledCalendarCount() {
    GError* error = nullptr;
    ESourceRegistry* registry = e_source_registry_new_sync(nullptr, &error);
    check(registry != nullptr, error, "the calendar service's registry");
    GList* sources = e_source_registry_list_enabled(registry, E_SOURCE_EXTENSION_CALENDAR);
    std::size_t count = 0;
    for (GList* each = sources; each; each = each->next) {
        auto* backend = E_SOURCE_BACKEND(e_source_get_extension(E_SOURCE(each->data), E_SOURCE_EXTENSION_CALENDAR));
        const gchar* name = e_source_backend_get_backend_name(backend);
        if (!name || std::string(name) != "contacts") ++count;
    }
    g_list_free_full(sources, g_object_unref);
    g_object_unref(registry);
    return count;
}

HungCalendar::HungCalendar(const std::string& displayName) {
    static std::atomic<int> made = 0;
    uid_ = "wrenly-hung-" + std::to_string(::getpid()) + "-" + std::to_string(made++);
    // Where the service's local backend keeps the calendar of that uid.
    folder_ = (std::filesystem::path(g_get_user_data_dir()) / "evolution" / "calendar" / uid_).string();
    file_ = folder_ + "/calendar.ics";
    std::filesystem::create_directories(folder_);
    if (::mkfifo(file_.c_str(), 0600) != 0) throw std::runtime_error("cannot make the FIFO " + file_);
    GError* error = nullptr;
    ESourceRegistry* registry = e_source_registry_new_sync(nullptr, &error);
    check(registry != nullptr, error, "the calendar service's registry");
    ESource* source = e_source_new_with_uid(uid_.c_str(), nullptr, &error);
    if (!source) g_object_unref(registry);
    check(source != nullptr, error, "a new source");
    e_source_set_display_name(source, displayName.c_str());
    e_source_set_parent(source, "local-stub");
    e_source_backend_set_backend_name(E_SOURCE_BACKEND(e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR)),
                                      "local");
    const gboolean committed = e_source_registry_commit_source_sync(registry, source, nullptr, &error);
    g_object_unref(source);
    g_object_unref(registry);
    check(committed, error, "a new calendar");
}

HungCalendar::~HungCalendar() {
    release();
    removeSource(uid_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void HungCalendar::release() {
    // Opening for writing without waiting succeeds only while a reader waits;
    // its read then ends, and the FIFO is gone before anyone opens it again.
    const int writer = ::open(file_.c_str(), O_WRONLY | O_NONBLOCK);
    ::unlink(file_.c_str());
    if (writer >= 0) ::close(writer);
}

}  // namespace servicetest

// Making and filling a test calendar with libecal, the library calendar
// programs of the desktop use.
#include "ServiceCalendar.h"

#include <fcntl.h>
#include <libecal/libecal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/foundation/FileContents.h"
#include "tests/support/WaitUntil.h"

namespace servicetest {

namespace {

void check(gboolean done, GError* error, const std::string& what) {
    if (done) return;
    const std::string message = what + ": " + (error && error->message ? error->message : "failed");
    if (error) g_error_free(error);
    throw std::runtime_error(message);
}

// The same for an operation on the events that the test's line `where` asked for.
void check(gboolean done, GError* error, const std::string& what, const std::source_location& where) {
    if (done) return;
    const std::string why = error && error->message ? error->message : "failed";
    if (error) g_error_free(error);
    throw CalendarOperationFailed(what, why, where);
}

// How a wait that ended unmet ends its message: how long it waited, whether
// an earlier failure cut it short, and the test's line that waited, as the
// exception it throws reaches the test framework without one.
std::string waitedAt(const std::source_location& where, const testsupport::detail::CutOfWait& cut,
                     std::chrono::steady_clock::duration waited) {
    std::string note = cut.note(waited);
    if (note.empty())
        note = "not met after " +
               std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()) + " ms";
    return " (" + note + "; waited for at " + where.file_name() + ":" + std::to_string(where.line()) + ")";
}

ICalComponent* parsed(const std::string& text) {
    ICalComponent* component = i_cal_component_new_from_string(text.c_str());
    if (!component) throw std::runtime_error("not iCalendar text: " + text);
    return component;
}

// The calendars the tests make have UIDs of this prefix, the id and start time
// of the process that made them, and a count: one that a process which has
// ended left behind can be told from one of a test still running, in this
// process or another (a test may run part of itself in a process of its own).
constexpr std::string_view kUidPrefix = "wrenly-test-";

// A process's start time in clock ticks after boot; empty when there is none.
std::string startTimeOf(pid_t pid) {
    // A process that ends while it is read has no start time, as one that is gone.
    const std::string stat = platform::readFileIfReadable("/proc/" + std::to_string(pid) + "/stat").value_or("");
    // "pid (name) state ...", where the name may hold spaces and parentheses;
    // the start time is the 22nd field, the 20th after the name.
    std::size_t at = stat.rfind(')');
    if (at == std::string::npos) return "";
    for (int field = 0; field < 20; ++field) {
        at = stat.find(' ', at + 1);
        if (at == std::string::npos) return "";
    }
    const std::size_t end = stat.find(' ', at + 1);
    return stat.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

const std::string& thisProcess() {
    static const std::string tag = std::to_string(::getpid()) + "-" + startTimeOf(::getpid());
    return tag;
}

// The UIDs of this process's calendars that are still in use.
struct InUse {
    std::mutex mutex;
    std::set<std::string> uids;
};

InUse& inUse() {
    static InUse calendars;
    return calendars;
}

std::string newUid() {
    static std::atomic<int> made = 0;
    std::string uid = std::string(kUidPrefix) + thisProcess() + "-" + std::to_string(made++);
    std::lock_guard lock(inUse().mutex);
    inUse().uids.insert(uid);
    return uid;
}

void doneWith(const std::string& uid) {
    std::lock_guard lock(inUse().mutex);
    inUse().uids.erase(uid);
}

// Whether a test calendar's maker is gone, or no longer uses it.
bool leftBehind(const std::string& uid) {
    const std::string_view rest = std::string_view(uid).substr(kUidPrefix.size());
    const std::size_t count = rest.rfind('-');
    if (count == std::string_view::npos) return true;
    const std::string_view maker = rest.substr(0, count);
    if (maker == thisProcess()) {
        std::lock_guard lock(inUse().mutex);
        return !inUse().uids.contains(uid);
    }
    pid_t pid = 0;
    const char* last = maker.data() + maker.size();
    const auto [end, failed] = std::from_chars(maker.data(), last, pid);
    if (failed != std::errc() || end == last || *end != '-') return true;
    return std::string_view(end + 1, static_cast<std::size_t>(last - end - 1)) != startTimeOf(pid);
}

// Ends the wait of whoever reads a FIFO that nobody writes: opening it for
// writing without waiting succeeds only while a reader waits, whose read then
// ends, and the FIFO is gone before anyone opens it again.
void releaseFifo(const std::string& path) {
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    ::unlink(path.c_str());
    if (writer >= 0) ::close(writer);
}

// A client of a calendar, to hold it open while it is removed (see
// ServiceCalendar's destructor); none when it does not open.
EClient* openedClient(ESourceRegistry* registry, const std::string& uid) {
    ESource* stored = registry ? e_source_registry_ref_source(registry, uid.c_str()) : nullptr;
    if (!stored) return nullptr;
    EClient* client =
        e_cal_client_connect_sync(stored, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, static_cast<guint32>(-1), nullptr, nullptr);
    g_object_unref(stored);
    return client;
}

// Removes the registry's own object of a calendar; says why not, if not.
std::string removalFailure(ESourceRegistry* registry, const std::string& uid) {
    ESource* stored = e_source_registry_ref_source(registry, uid.c_str());
    if (!stored) return "the registry does not list it";
    GError* error = nullptr;
    const gboolean removed = e_source_remove_sync(stored, nullptr, &error);
    g_object_unref(stored);
    if (removed) return "";
    const std::string why = error && error->message ? error->message : "failed";
    g_clear_error(&error);
    return why;
}

void reportUnremoved(ESourceRegistry* registry, const std::string& uid, const std::string& displayName) {
    const std::string why = registry ? removalFailure(registry, uid) : "no registry";
    if (!why.empty())
        reportFailure("the calendar \"" + displayName + "\" (" + uid +
                      ") is left in the calendar service, since removing it failed: " + why);
}

// Clears the service of the calendars that tests which have ended left in it
// (each of those failed, naming it, or was killed), saying each; a calendar
// that no test made is not the tests' to remove, so it fails the new one.
// The desktop's own calendars cannot be removed and hold nothing of a test's.
void clearLeftovers(ESourceRegistry* registry) {
    std::vector<std::pair<std::string, std::string>> leftovers;  // (uid, name)
    std::string foreign;
    GList* sources = e_source_registry_list_sources(registry, E_SOURCE_EXTENSION_CALENDAR);
    for (GList* each = sources; each; each = each->next) {
        auto* source = E_SOURCE(each->data);
        const std::string uid = e_source_get_uid(source);
        const char* name = e_source_get_display_name(source);
        if (uid.starts_with(kUidPrefix)) {
            if (leftBehind(uid)) leftovers.emplace_back(uid, name ? name : "");
        } else if (e_source_get_removable(source)) {
            foreign += std::string(foreign.empty() ? "" : ", ") + "\"" + (name ? name : "") + "\" (" + uid + ")";
        }
    }
    g_list_free_full(sources, g_object_unref);
    if (!foreign.empty())
        throw std::runtime_error("the calendar service holds calendars that no test made, " + foreign +
                                 "; the calendar tests run in a test session of their own (scripts/test)");
    for (const auto& [uid, name] : leftovers) {
        // The factory may be letting go of it just now, as its maker's client
        // has gone; a calendar that never opens is released first.
        const auto file =
            std::filesystem::path(g_get_user_data_dir()) / "evolution" / "calendar" / uid / "calendar.ics";
        std::error_code ignored;
        if (std::filesystem::is_fifo(file, ignored)) releaseFifo(file.string());
        EClient* client = openedClient(registry, uid);
        const std::string why = removalFailure(registry, uid);
        if (client) g_object_unref(client);
        if (!why.empty())
            throw std::runtime_error("the calendar \"" + name + "\" (" + uid +
                                     "), left by a test that has ended, cannot be removed: " + why);
        std::cout << "[ leftover ] removed the calendar \"" << name << "\" (" << uid
                  << "), left in the calendar service by a test that has ended" << std::endl;
    }
}

}  // namespace

CalendarOperationFailed::CalendarOperationFailed(const std::string& operation, const std::string& error,
                                                 const std::source_location& where)
    : std::runtime_error(std::string(where.file_name()) + ":" + std::to_string(where.line()) + ": " + operation + ": " +
                         error) {}

struct ServiceCalendar::Parts {
    ESourceRegistry* registry = nullptr;
    ESource* source = nullptr;
    EClient* client = nullptr;
    std::string uid = newUid();
    std::string displayName;
    bool committed = false;

    ~Parts() {
        // Removed while this client still holds the calendar open. When its
        // last client closes, the calendar factory lets go of the calendar and
        // writes the calendar's connection status to the registry; a write
        // that reaches the registry as it removes that calendar can crash it
        // (the registry's GDBus runs the write after the removal freed the
        // calendar's object), and every removal after fails. After the
        // removal, the write finds no calendar and is refused.
        if (committed) reportUnremoved(registry, uid, displayName);
        doneWith(uid);
        if (client) g_object_unref(client);
        if (source) g_object_unref(source);
        if (registry) g_object_unref(registry);
    }

    void make(const std::string& name, const CalDav* server) {
        displayName = name;
        GError* error = nullptr;
        registry = e_source_registry_new_sync(nullptr, &error);
        check(registry != nullptr, error, "the calendar service's registry");
        clearLeftovers(registry);
        source = e_source_new_with_uid(uid.c_str(), nullptr, &error);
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
        committed = e_source_registry_commit_source_sync(registry, source, nullptr, &error);
        check(committed, error, "a new calendar");
        // The calendar factory learns of the new source from the registry a
        // moment after the commit; on a busy machine the first connection can
        // come before that and be told there is no such source.
        const auto giveUp = std::chrono::steady_clock::now() + testsupport::hangBound();
        for (;;) {
            client = e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, static_cast<guint32>(-1),
                                               nullptr, &error);
            if (client || std::chrono::steady_clock::now() > giveUp || !error ||
                !g_strrstr(error->message, "No such source"))
                break;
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
    return parts_->uid;
}

std::string ServiceCalendar::objectPath() const {
    auto* client = E_CLIENT(parts_->calendar());
    const auto dbusProxyOf = E_CLIENT_GET_CLASS(client)->get_dbus_proxy;
    GDBusProxy* proxy = dbusProxyOf ? dbusProxyOf(client) : nullptr;
    if (!proxy) throw std::runtime_error("the calendar's client has no object on the bus");
    return g_dbus_proxy_get_object_path(proxy);
}

std::string ServiceCalendar::revision() const {
    gchar* value = nullptr;
    GError* error = nullptr;
    const gboolean done = e_client_get_backend_property_sync(E_CLIENT(parts_->calendar()),
                                                             E_CAL_BACKEND_PROPERTY_REVISION, &value, nullptr, &error);
    check(done, error, "reading the revision");
    std::string revision = value ? value : "";
    g_free(value);
    return revision;
}

void ServiceCalendar::import(const std::string& calendarText, const std::source_location& where) {
    ICalComponent* calendar = parsed(calendarText);
    GError* error = nullptr;
    const gboolean done =
        e_cal_client_receive_objects_sync(parts_->calendar(), calendar, E_CAL_OPERATION_FLAG_NONE, nullptr, &error);
    g_object_unref(calendar);
    check(done, error, "importing a calendar", where);
}

void ServiceCalendar::create(const std::string& eventText, const std::string& zoneText,
                             const std::source_location& where) {
    GError* error = nullptr;
    if (!zoneText.empty()) {
        ICalComponent* definition = parsed(zoneText);
        ICalTimezone* zone = i_cal_timezone_new();
        i_cal_timezone_set_component(zone, definition);
        const gboolean added = e_cal_client_add_timezone_sync(parts_->calendar(), zone, nullptr, &error);
        g_object_unref(zone);
        g_object_unref(definition);
        check(added, error, "adding a zone", where);
    }
    ICalComponent* event = parsed(eventText);
    gchar* uid = nullptr;
    const gboolean done =
        e_cal_client_create_object_sync(parts_->calendar(), event, E_CAL_OPERATION_FLAG_NONE, &uid, nullptr, &error);
    g_free(uid);
    g_object_unref(event);
    check(done, error, "creating an event", where);
}

void ServiceCalendar::changeOccurrence(const std::string& eventText, const std::source_location& where) {
    ICalComponent* event = parsed(eventText);
    GError* error = nullptr;
    const gboolean done = e_cal_client_modify_object_sync(parts_->calendar(), event, E_CAL_OBJ_MOD_THIS,
                                                          E_CAL_OPERATION_FLAG_NONE, nullptr, &error);
    g_object_unref(event);
    check(done, error, "changing an occurrence", where);
}

void ServiceCalendar::removeSeries(const std::string& uid, const std::source_location& where) {
    GError* error = nullptr;
    check(e_cal_client_remove_object_sync(parts_->calendar(), uid.c_str(), nullptr, E_CAL_OBJ_MOD_ALL,
                                          E_CAL_OPERATION_FLAG_NONE, nullptr, &error),
          error, "removing a series", where);
}

void ServiceCalendar::removeSeriesLeavingMovedOccurrences(const std::string& uid, const std::source_location& where) {
    GError* error = nullptr;
    check(e_cal_client_remove_object_sync(parts_->calendar(), uid.c_str(), nullptr, E_CAL_OBJ_MOD_THIS,
                                          E_CAL_OPERATION_FLAG_NONE, nullptr, &error),
          error, "removing a series without its moved occurrences", where);
}

void ServiceCalendar::removeOccurrence(const std::string& uid, const std::string& recurrenceId,
                                       const std::source_location& where) {
    GError* error = nullptr;
    check(e_cal_client_remove_object_sync(parts_->calendar(), uid.c_str(), recurrenceId.c_str(), E_CAL_OBJ_MOD_THIS,
                                          E_CAL_OPERATION_FLAG_NONE, nullptr, &error),
          error, "removing an occurrence", where);
}

void ServiceCalendar::waitUntilViewsAreTold(const std::source_location& where) {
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
        const auto bound = testsupport::hangBound();
        const testsupport::detail::CutOfWait cut(bound);
        const auto start = steady_clock::now();
        while (!done && failure.empty()) {
            if (const auto now = steady_clock::now(); now > start + bound)
                failure = std::string("the calendar service never told a view ") + what +
                          waitedAt(where, cut, now - start);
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
                       "\r\nSUMMARY:Told\r\nDTSTART:20000101T000000Z\r\nDURATION:PT1M\r\nEND:VEVENT\r\n",
                   "", where);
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

void ServiceCalendar::syncUntil(std::size_t count, const std::source_location& where) {
    using namespace std::chrono;
    const auto bound = testsupport::hangBound();
    const testsupport::detail::CutOfWait cut(bound);
    const auto start = steady_clock::now();
    const auto end = start + bound;
    while (true) {
        GError* error = nullptr;
        check(e_client_refresh_sync(parts_->client, nullptr, &error), error, "syncing with the server");
        GSList* events = nullptr;
        check(e_cal_client_get_object_list_sync(parts_->calendar(), "#t", &events, nullptr, &error), error,
              "listing the calendar");
        const std::size_t held = g_slist_length(events);
        g_slist_free_full(events, g_object_unref);
        if (held >= count) return;
        if (const auto now = steady_clock::now(); now > end)
            throw std::runtime_error("the calendar service holds " + std::to_string(held) + " of " +
                                     std::to_string(count) + " events" + waitedAt(where, cut, now - start));
        std::this_thread::sleep_for(milliseconds(200));
    }
}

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

HungCalendar::HungCalendar(const std::string& displayName) : uid_(newUid()), displayName_(displayName) {
    // Where the service's local backend keeps the calendar of that uid.
    folder_ = (std::filesystem::path(g_get_user_data_dir()) / "evolution" / "calendar" / uid_).string();
    file_ = folder_ + "/calendar.ics";
    const auto make = [&] {
        GError* error = nullptr;
        const std::unique_ptr<ESourceRegistry, void (*)(gpointer)> registry(e_source_registry_new_sync(nullptr, &error),
                                                                            g_object_unref);
        check(registry != nullptr, error, "the calendar service's registry");
        clearLeftovers(registry.get());
        std::filesystem::create_directories(folder_);
        if (::mkfifo(file_.c_str(), 0600) != 0) throw std::runtime_error("cannot make the FIFO " + file_);
        ESource* source = e_source_new_with_uid(uid_.c_str(), nullptr, &error);
        check(source != nullptr, error, "a new source");
        e_source_set_display_name(source, displayName.c_str());
        e_source_set_parent(source, "local-stub");
        e_source_backend_set_backend_name(E_SOURCE_BACKEND(e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR)),
                                          "local");
        const gboolean committed = e_source_registry_commit_source_sync(registry.get(), source, nullptr, &error);
        g_object_unref(source);
        check(committed, error, "a new calendar");
    };
    try {
        make();
    } catch (...) {
        doneWith(uid_);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        throw;
    }
}

HungCalendar::~HungCalendar() {
    release();
    ESourceRegistry* registry = e_source_registry_new_sync(nullptr, nullptr);
    // The stores that opened it may have closed it just now.
    EClient* client = openedClient(registry, uid_);
    reportUnremoved(registry, uid_, displayName_);
    if (client) g_object_unref(client);
    if (registry) g_object_unref(registry);
    doneWith(uid_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void HungCalendar::release() {
    releaseFifo(file_);
}

}  // namespace servicetest

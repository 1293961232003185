// A connection of its own to the session bus, whose signals a thread of its
// own takes in, so that what the bus carries is seen however long the test
// itself waits. The notices are taken from any sender: a backend that
// restarted under another name is seen too.
#include "CalendarBusNotices.h"

#include <gio/gio.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace servicetest {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kCalendarInterface = "org.gnome.evolution.dataserver.Calendar";
constexpr const char* kServiceNames = "org.gnome.evolution.dataserver";

struct Seen {
    Clock::time_point when;
    std::string line;
    std::string revision;  // set for a notice that carried one
};

}  // namespace

struct CalendarBusNotices::Watch {
    std::mutex mutex;
    std::vector<Seen> seen;
    std::optional<Clock::time_point> firstMark;

    GMainContext* context = g_main_context_new();
    GDBusConnection* bus = nullptr;
    guint notices = 0;
    guint owners = 0;
    std::atomic<bool> ending = false;
    std::thread thread;

    void add(std::string line, std::string revision = {}, bool marked = false) {
        std::lock_guard lock(mutex);
        seen.push_back({Clock::now(), std::move(line), std::move(revision)});
        if (marked && !firstMark) firstMark = seen.back().when;
    }

    static void notice(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*, const gchar*,
                       GVariant* parameters, gpointer data) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
        GVariant* changed = g_variant_get_child_value(parameters, 1);
        GVariant* revision = g_variant_lookup_value(changed, "Revision", G_VARIANT_TYPE_STRING);
        g_variant_unref(changed);
        if (!revision) return;
        const std::string value = g_variant_get_string(revision, nullptr);
        g_variant_unref(revision);
        static_cast<Watch*>(data)->add("the service (" + std::string(sender ? sender : "?") +
                                           ") sent the notice of revision \"" + value + "\" for " + path,
                                       value);
    }

    static void ownerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                             GVariant* parameters, gpointer data) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
        const gchar* name = nullptr;
        const gchar* before = nullptr;
        const gchar* after = nullptr;
        g_variant_get(parameters, "(&s&s&s)", &name, &before, &after);
        std::string line = "the bus name " + std::string(name);
        if (!*after)
            line += " lost its owner " + std::string(before);
        else if (!*before)
            line += " was taken by " + std::string(after);
        else
            line += " passed from " + std::string(before) + " to " + after;
        static_cast<Watch*>(data)->add(std::move(line));
    }
};

CalendarBusNotices::CalendarBusNotices(const std::string& objectPath) : watch_(std::make_unique<Watch>()) {
    auto& watch = *watch_;
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address)
        watch.bus = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
    g_free(address);
    if (!watch.bus) {
        const std::string why = error && error->message ? error->message : "no session bus";
        g_clear_error(&error);
        g_main_context_unref(watch.context);
        throw std::runtime_error("the bus's notices of the calendar cannot be watched: " + why);
    }
    // Each subscription delivers to the context that is the thread's default when it is made.
    g_main_context_push_thread_default(watch.context);
    watch.notices = g_dbus_connection_signal_subscribe(watch.bus, nullptr, "org.freedesktop.DBus.Properties",
                                                       "PropertiesChanged", objectPath.c_str(), kCalendarInterface,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, &Watch::notice, &watch, nullptr);
    watch.owners = g_dbus_connection_signal_subscribe(
        watch.bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
        kServiceNames, G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE, &Watch::ownerChanged, &watch, nullptr);
    g_main_context_pop_thread_default(watch.context);
    // The bus takes the rules in order: once it answers a call made after
    // them, every later notice reaches this connection.
    GVariant* answer =
        g_dbus_connection_call_sync(watch.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (answer) g_variant_unref(answer);
    watch.thread = std::thread([&watch] {
        g_main_context_push_thread_default(watch.context);
        while (!watch.ending) g_main_context_iteration(watch.context, TRUE);
        g_main_context_pop_thread_default(watch.context);
    });
}

CalendarBusNotices::~CalendarBusNotices() {
    auto& watch = *watch_;
    watch.ending = true;
    g_main_context_wakeup(watch.context);
    watch.thread.join();
    g_dbus_connection_signal_unsubscribe(watch.bus, watch.notices);
    g_dbus_connection_signal_unsubscribe(watch.bus, watch.owners);
    // The callbacks' last references go with the subscriptions' idle sources.
    while (g_main_context_iteration(watch.context, FALSE)) {
    }
    g_dbus_connection_close_sync(watch.bus, nullptr, nullptr);
    g_object_unref(watch.bus);
    g_main_context_unref(watch.context);
}

void CalendarBusNotices::mark(const std::string& what) {
    watch_->add("(the test) " + what, {}, true);
}

std::string CalendarBusNotices::report(const std::string& revision) const {
    std::lock_guard lock(watch_->mutex);
    const auto origin = watch_->firstMark.value_or(watch_->seen.empty() ? Clock::now() : watch_->seen.front().when);
    const auto at = [&](Clock::time_point when) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when - origin).count();
        return (ms >= 0 ? "+" : "") + std::to_string(ms) + " ms";
    };
    std::string text;
    const Seen* carried = nullptr;
    for (const auto& each : watch_->seen)
        if (!each.revision.empty() && each.revision == revision) {
            carried = &each;
            break;
        }
    if (carried)
        text = "the bus carried the service's notice of the new revision \"" + revision + "\" at " + at(carried->when) +
               "\n";
    else
        text = "the bus carried no notice of the new revision \"" + revision + "\" from the service\n";
    text += "on the bus, from the test's first mark:\n";
    for (const auto& each : watch_->seen) text += "  " + at(each.when) + ": " + each.line + "\n";
    return text;
}

}  // namespace servicetest

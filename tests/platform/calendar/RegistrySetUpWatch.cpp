// Watching the bus as a monitor: the bus shows the watch copies of the calls
// its rule names, and drops a monitor that sends anything.
#include "RegistrySetUpWatch.h"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>

namespace servicetest {

struct RegistrySetUpWatch::Seen {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
};

namespace {

[[noreturn]] void fail(const std::string& what, GError* error) {
    const std::string why = error && error->message ? error->message : "failed";
    g_clear_error(&error);
    throw std::runtime_error(what + ": " + why);
}

void close(GDBusConnection* connection) {
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
}

}  // namespace

RegistrySetUpWatch::RegistrySetUpWatch() : seen_(std::make_shared<Seen>()) {
    GError* error = nullptr;
    // The process's shared connection, which the calendar library's registry
    // uses; held while the watch lives, so that its name stays the one watched.
    GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!shared) fail("no connection to the session bus", error);
    shared_ = shared;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    GDBusConnection* connection =
        address ? g_dbus_connection_new_for_address_sync(
                      address,
                      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                      nullptr, nullptr, &error)
                : nullptr;
    g_free(address);
    if (!connection) {
        g_object_unref(shared);
        fail("no connection to the session bus", error);
    }
    // On the bus's worker thread, which may still run it once the watch is
    // gone: it holds what it counts in. The calls and signals the watch is
    // shown are taken here, before the connection would answer them; the
    // answers to its own calls go on.
    const GDBusMessageFilterFunction filter = [](GDBusConnection*, GDBusMessage* message, gboolean incoming,
                                                 gpointer held) -> GDBusMessage* {
        const GDBusMessageType type = g_dbus_message_get_message_type(message);
        if (!incoming || type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN || type == G_DBUS_MESSAGE_TYPE_ERROR) return message;
        if (type == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
            Seen& seen = **static_cast<std::shared_ptr<Seen>*>(held);
            std::lock_guard lock(seen.mutex);
            ++seen.calls;
            seen.changed.notify_all();
        }
        g_object_unref(message);
        return nullptr;
    };
    g_dbus_connection_add_filter(connection, filter, new std::shared_ptr<Seen>(seen_),
                                 [](gpointer held) { delete static_cast<std::shared_ptr<Seen>*>(held); });
    GVariantBuilder rules;
    g_variant_builder_init(&rules, G_VARIANT_TYPE("as"));
    // Only this process's calls: the calendar factory and its backends set up
    // registries of their own, and may do so at any time.
    const std::string rule = "type='method_call',sender='" + std::string(g_dbus_connection_get_unique_name(shared)) +
                             "',path='/org/gnome/evolution/dataserver/SourceManager',"
                             "interface='org.freedesktop.DBus.ObjectManager',member='GetManagedObjects'";
    g_variant_builder_add(&rules, "s", rule.c_str());
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
        g_variant_new("(asu)", &rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
        close(connection);
        g_object_unref(shared);
        fail("the bus does not let this process watch it", error);
    }
    g_variant_unref(reply);
    connection_ = connection;
}

RegistrySetUpWatch::~RegistrySetUpWatch() {
    close(static_cast<GDBusConnection*>(connection_));
    g_object_unref(static_cast<GDBusConnection*>(shared_));
}

bool RegistrySetUpWatch::waitForSetUp(std::chrono::milliseconds bound) {
    std::unique_lock lock(seen_->mutex);
    return seen_->changed.wait_for(lock, bound, [this] { return seen_->calls > 0; });
}

}  // namespace servicetest

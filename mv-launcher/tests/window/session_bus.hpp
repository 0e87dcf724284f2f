#pragma once
// A session bus of the test's own, and a StatusNotifier watcher on it that a test turns on and off: what
// decides whether a desktop shows the launcher's tray icon. Tray hosts (a panel's notification area, an
// indicator extension) register with the watcher, which says whether any did.

#include <gio/gio.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

namespace mv::launcher::testing {

// A private dbus-daemon for this process, named by DBUS_SESSION_BUS_ADDRESS from construction on: made
// before anything in the process opens the session bus.
class PrivateSessionBus {
public:
    PrivateSessionBus() : bus_(g_test_dbus_new(G_TEST_DBUS_NONE)) {
        // Starting the bus unsets DISPLAY as well, which the test's windows need.
        const gchar* display = g_getenv("DISPLAY");
        const std::string kept = display ? display : "";
        g_test_dbus_up(bus_);
        if (display) g_setenv("DISPLAY", kept.c_str(), TRUE);
    }
    ~PrivateSessionBus() {
        // The process's own connection would otherwise end the process when the daemon goes away.
        if (GDBusConnection* open = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
            g_dbus_connection_set_exit_on_close(open, FALSE);
            g_object_unref(open);
        }
        // Only stopped: letting the object go would wait, 30 s and in vain, for the toolkit to drop its
        // connection. The process ends with the test.
        g_test_dbus_stop(bus_);
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    std::string address() const { return g_test_dbus_get_bus_address(bus_); }
    static bool available() {
        gchar* daemon = g_find_program_in_path("dbus-daemon");
        g_free(daemon);
        return daemon != nullptr;
    }

private:
    GTestDBus* bus_;
};

// The watcher "org.kde.StatusNotifierWatcher" on a connection and a thread of its own, so that it
// answers while the event loop under test waits for it. It takes every item and host registration and
// answers `host_registered` for IsStatusNotifierHostRegistered.
class FakeTrayWatcher {
public:
    std::atomic<bool> host_registered{false};

    explicit FakeTrayWatcher(const std::string& bus_address) {
        std::promise<bool> owned;
        auto started = owned.get_future();
        thread_ = std::thread([this, bus_address, &owned] { serve(bus_address, owned); });
        ok_ = started.get();
    }
    ~FakeTrayWatcher() {
        // Run by the loop itself, so that a quit cannot come before the loop has started.
        g_main_context_invoke(
            context_,
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    FakeTrayWatcher(const FakeTrayWatcher&) = delete;
    FakeTrayWatcher& operator=(const FakeTrayWatcher&) = delete;

    // Whether the watcher holds its name on the bus.
    bool ok() const { return ok_; }

private:
    static constexpr const char* kName = "org.kde.StatusNotifierWatcher";
    static constexpr const char* kInterface =
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
        "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
        "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
        "<signal name='StatusNotifierHostRegistered'/>"
        "</interface></node>";

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                        GDBusMethodInvocation* invocation, gpointer) {
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                            gpointer self) {
        const std::string name = property;
        if (name == "IsStatusNotifierHostRegistered")
            return g_variant_new_boolean(static_cast<FakeTrayWatcher*>(self)->host_registered.load());
        if (name == "ProtocolVersion") return g_variant_new_int32(0);
        return g_variant_new_strv(nullptr, 0);
    }

    // Runs on the watcher's thread: everything made here dispatches on its own main context.
    void serve(const std::string& address, std::promise<bool>& owned) {
        GMainContext* context = context_;
        g_main_context_push_thread_default(context);
        GDBusConnection* connection =
            g_dbus_connection_new_for_address_sync(address.c_str(),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
        bool ok = false;
        if (connection && node) {
            static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
            g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this,
                                              nullptr, nullptr);
            // 4: do not queue; 1 in the answer: the name is ours.
            GVariant* reply =
                g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", kName, 4u),
                                            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (reply) {
                guint32 result = 0;
                g_variant_get(reply, "(u)", &result);
                ok = result == 1;
                g_variant_unref(reply);
            }
        }
        owned.set_value(ok);
        g_main_loop_run(loop_);
        if (connection) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        if (node) g_dbus_node_info_unref(node);
        g_main_context_pop_thread_default(context);
    }

    std::thread thread_;
    GMainContext* context_ = g_main_context_new();
    GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
    bool ok_ = false;
};

}  // namespace mv::launcher::testing

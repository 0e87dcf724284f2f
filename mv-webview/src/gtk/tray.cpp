// AppIndicator marks its API deprecated in favour of a successor Debian does not carry yet.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <libayatana-appindicator/app-indicator.h>
#pragma GCC diagnostic pop

#include <fmt/format.h>
#include <unistd.h>

#include "gtk_internal.hpp"
#include "mv/common/files.hpp"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace mv::webview::gtk {

struct TrayIcon {
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    std::function<void(std::string_view)> on_menu;
    std::vector<std::string> item_ids;
};

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

struct ItemRef {
    TrayIcon* tray;
    std::size_t index;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
    auto* ref = static_cast<ItemRef*>(data);
    if (ref->tray->on_menu) ref->tray->on_menu(ref->tray->item_ids[ref->index]);
}

}  // namespace

Result<TrayIcon*> make_tray(const TraySpec& spec, const std::filesystem::path& icon_dir) {
    // The indicator talks to the tray host over the session bus and only complains on standard error
    // when there is none; without a bus there is no tray to show, and the caller hears why.
    GError* bus_error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &bus_error);
    if (!bus) {
        std::string why = bus_error ? bus_error->message : "unknown error";
        if (bus_error) g_error_free(bus_error);
        return fail("no session bus: {}", why);
    }
    g_object_unref(bus);

    // The indicator shows an icon file, not pixels: the image goes to a private file first.
    (void)create_dirs(icon_dir);
    const auto icon = icon_dir / fmt::format("tray-{}-{}.png", spec.id, ::getpid());
    TRY(write_file_atomic(icon, spec.png, 0600));

    auto* tray = new TrayIcon;
    tray->on_menu = spec.on_menu;
    const std::string id = fmt::format("marvolt-{}", spec.id);
    tray->indicator = app_indicator_new(id.c_str(), icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!tray->indicator) {
        delete tray;
        return fail("the tray indicator could not be made");
    }
    app_indicator_set_icon_full(tray->indicator, icon.c_str(), spec.tooltip.c_str());
    app_indicator_set_title(tray->indicator, spec.tooltip.c_str());

    tray->menu = gtk_menu_new();
    g_object_ref_sink(tray->menu);
    for (std::size_t i = 0; i < spec.items.size(); ++i) {
        tray->item_ids.push_back(spec.items[i].id);
        GtkWidget* item = gtk_menu_item_new_with_label(spec.items[i].label.c_str());
        g_signal_connect_data(
            item, "activate", callback(on_item_activate), new ItemRef{tray, i},
            [](gpointer p, GClosure*) { delete static_cast<ItemRef*>(p); }, GConnectFlags{});
        gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu), item);
        if (!spec.click_item.empty() && spec.items[i].id == spec.click_item)
            app_indicator_set_secondary_activate_target(tray->indicator, item);
    }
    gtk_widget_show_all(tray->menu);
    app_indicator_set_menu(tray->indicator, GTK_MENU(tray->menu));
    app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
    return tray;
}

bool tray_host_present() {
    // The indicator is made whether or not anything shows it: on a desktop without a tray host (a common
    // one without an indicator extension) the icon exists only on the bus. A host announces itself to
    // the StatusNotifier watcher, which says so in this property; no watcher, no host.
    constexpr int kTimeoutMs = 500;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kWatcherName, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kTimeoutMs, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const bool registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return registered;
}

void destroy_tray(TrayIcon* tray) {
    if (!tray) return;
    if (tray->indicator) {
        app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(tray->indicator);
    }
    if (tray->menu) {
        gtk_widget_destroy(tray->menu);
        g_object_unref(tray->menu);
    }
    delete tray;
}

}  // namespace mv::webview::gtk

// The anchor of the window benchmark: the least a WebKitGTK application does to show a page, a window of
// the launcher's size and paper colour with one web view and a little text. It paints the way the
// launcher's web views paint on this machine: the launcher's own rule (no GPU render node: no
// compositing) decides, so the two sides never differ by WebKit's choice of compositor.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "mv/webview/rendering.hpp"

namespace {

constexpr const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"><style>
body { margin: 0; background: #fffdf5; color: #161418; font: 15px sans-serif; display: flex; height: 100vh; }
nav { width: 84px; background: #161418; }
main { padding: 32px; }
h1 { font-size: 28px; margin: 0 0 12px; }
</style></head><body><nav></nav><main><h1>Bench</h1><p>A bare WebKitGTK window.</p></main></body></html>)";

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bench Window");
    gtk_window_set_default_size(GTK_WINDOW(window), 1180, 720);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    GtkWidget* view = webkit_web_view_new();
    if (mv::webview::paint_without_compositing())
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    const GdkRGBA paper = {255 / 255.0, 253 / 255.0, 245 / 255.0, 1.0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &paper);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}

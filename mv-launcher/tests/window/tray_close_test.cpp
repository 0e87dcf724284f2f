// Closing the real main window while the launcher keeps running in the background, on a desktop whose
// session bus (a private one) has a tray host or none: hidden only where the tray icon shows, for the
// icon to bring it back; else minimized, so that the task bar still leads back to it.

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "mv/commands/window/window_ops.hpp"
#include "session_bus.hpp"
#include "window_stand.hpp"

// Last: Xlib's macros (Status among them) would break the launcher's headers.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace mv::launcher;
using mv::launcher::testing::eventually;
using mv::launcher::testing::FakeTrayWatcher;
using mv::launcher::testing::PrivateSessionBus;
using mv::launcher::testing::WindowStand;
using namespace std::chrono_literals;

namespace {

// Runs `fn` on the event loop's thread and waits for its result.
template <typename F>
auto on_loop(F fn) -> decltype(fn()) {
    auto done = std::make_shared<std::promise<decltype(fn())>>();
    auto result = done->get_future();
    mv::webview::run_on_main([fn = std::move(fn), done] { done->set_value(fn()); });
    return result.get();
}

// The main window by its title. A tray icon that falls back to the old system tray has a window of the
// same title, embedded in the tray (a plug): not that one.
GtkWidget* main_widget() {
    GtkWidget* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* it = all; it; it = it->next)
        if (const gchar* title = gtk_window_get_title(GTK_WINDOW(it->data));
            title && kMainWindowTitle == title && !GTK_IS_PLUG(it->data))
            found = GTK_WIDGET(it->data);
    g_list_free(all);
    return found;
}

// What the window system was asked to iconify. Without a window manager (Xvfb) nothing carries the
// request out, so the request itself is what the test sees: a minimize is the client message
// WM_CHANGE_STATE to the root window, which reaches every client that listens to the root's children.
class IconifyRequests {
public:
    // Event-loop thread only.
    void listen() {
        Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
        const ::Window root = DefaultRootWindow(display);
        XWindowAttributes attributes{};
        XGetWindowAttributes(display, root, &attributes);
        XSelectInput(display, root, attributes.your_event_mask | SubstructureNotifyMask);
        change_state_ = XInternAtom(display, "WM_CHANGE_STATE", False);
        gdk_window_add_filter(nullptr, filter, this);
    }
    bool asked_for(unsigned long xid) {
        std::lock_guard lock(mutex_);
        return windows_.contains(xid);
    }
    void clear() {
        std::lock_guard lock(mutex_);
        windows_.clear();
    }

private:
    static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
        auto* self = static_cast<IconifyRequests*>(data);
        const auto* event = static_cast<const XEvent*>(native);
        if (event->type == ClientMessage && event->xclient.message_type == self->change_state_ &&
            event->xclient.data.l[0] == IconicState) {
            std::lock_guard lock(self->mutex_);
            self->windows_.insert(event->xclient.window);
        }
        return GDK_FILTER_CONTINUE;
    }

    Atom change_state_ = 0;
    std::mutex mutex_;
    std::set<unsigned long> windows_;
};

}  // namespace

TEST(TrayCloseGtk, ClosingMainHidesItOnlyWhereATrayHostShowsTheIcon) {
    if (!PrivateSessionBus::available()) GTEST_SKIP() << "dbus-daemon is not installed (Debian package dbus-daemon)";
    PrivateSessionBus bus;
    WindowStand s;
    IconifyRequests iconify;
    s.run([&] {
        on_loop([&] {
            iconify.listen();
            return true;
        });
        // Keep in background is on by default: the icon is made (the bus is there), whatever shows it.
        create_tray(*s.app, true);
        ASSERT_TRUE(eventually([&] { return s.app->has_tray(mv::commands::kTrayId); }));
        const auto xid = on_loop([] { return GDK_WINDOW_XID(gtk_widget_get_window(main_widget())); });

        s.state->ui_ready = true;  // the main window is the one the tray's "open" shows
        std::unique_ptr<FakeTrayWatcher> watcher;
        const struct {
            const char* desktop;
            bool watcher, host;
            bool hidden;
        } cases[] = {
            {"no watcher on the bus", false, false, false},
            {"a watcher with no tray host", true, false, false},
            {"a watcher with a tray host", true, true, true},
        };
        for (const auto& c : cases) {
            if (c.watcher && !watcher) {
                watcher = std::make_unique<FakeTrayWatcher>(bus.address());
                ASSERT_TRUE(watcher->ok()) << c.desktop;
            }
            if (watcher) watcher->host_registered = c.host;
            mv::commands::show_ready_window(*s.app);
            ASSERT_TRUE(eventually([] { return on_loop([] { return gtk_widget_get_visible(main_widget()) != 0; }); }))
                << c.desktop;
            iconify.clear();

            // The window manager's close, as Alt+F4 or the title bar's button asks it.
            on_loop([] {
                gtk_window_close(GTK_WINDOW(main_widget()));
                return true;
            });
            if (c.hidden) {
                EXPECT_TRUE(eventually([] { return on_loop([] { return !gtk_widget_get_visible(main_widget()); }); }))
                    << c.desktop;
                EXPECT_FALSE(iconify.asked_for(xid)) << c.desktop;
            } else {
                EXPECT_TRUE(eventually([&] { return iconify.asked_for(xid); })) << c.desktop << ": not minimized";
                EXPECT_TRUE(on_loop([] { return gtk_widget_get_visible(main_widget()) != 0; }))
                    << c.desktop << ": hidden with no icon to bring it back";
            }
            EXPECT_TRUE(s.app->window("main")) << "the launcher keeps running: " << c.desktop;
            EXPECT_FALSE(s.state->quitting.load()) << c.desktop;
        }
        watcher.reset();
    });
}

// The top-level windows on this test's virtual display, through Xlib: a dialog the launcher shows before its
// own window exists, which no page of it can answer.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>
#include <vector>

namespace x_windows {

// The top-level window titled `title` on the display, or 0.
inline Window titled(const std::string& title) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 0;
    Window found = 0;
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, root, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i) {
            // The toolkit names its frame or the window itself, depending on the window manager.
            Window* inner = nullptr;
            unsigned inner_count = 0;
            Window r = 0, p = 0;
            std::vector<Window> candidates{children[i]};
            if (XQueryTree(display, children[i], &r, &p, &inner, &inner_count)) {
                candidates.insert(candidates.end(), inner, inner + inner_count);
                if (inner) XFree(inner);
            }
            for (Window w : candidates) {
                char* name = nullptr;
                if (XFetchName(display, w, &name) && name) {
                    if (!found && title == name) found = w;
                    XFree(name);
                }
            }
        }
        if (children) XFree(children);
    }
    XCloseDisplay(display);
    return found;
}

// Asks the window titled `title` to close, as its close button would; whether one was there to ask.
inline bool close_titled(const std::string& title) {
    const Window window = titled(title);
    if (!window) return false;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
    XFlush(display);
    XCloseDisplay(display);
    return sent;
}

}  // namespace x_windows

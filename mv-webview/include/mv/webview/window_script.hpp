#pragma once
// Frameless windows are moved and sized by the page: a script put into every page tells the native
// side when the left button goes down on an element marked `data-drag-region` ("move") or on the
// window's outer border ("resize:<edge>"), and the window system then takes the pointer over.

#include <optional>
#include <string_view>

namespace mv::webview {

// Width of the border, in page pixels, that starts a resize.
inline constexpr int kResizeBorder = 5;

struct WindowGesture {
    enum class Kind { Move, Resize };
    // In the order of the toolkit's edges: north-west, north, north-east, west, east, south-west,
    // south, south-east.
    enum class Edge { NorthWest, North, NorthEast, West, East, SouthWest, South, SouthEast };
    Kind kind = Kind::Move;
    Edge edge = Edge::North;
    bool operator==(const WindowGesture&) const = default;
};

// "move", or "resize:" and one of nw, n, ne, w, e, sw, s, se; anything else is none.
std::optional<WindowGesture> parse_window_gesture(std::string_view message);

// The script every page of a window gets before its own scripts run.
std::string_view window_script();

}  // namespace mv::webview

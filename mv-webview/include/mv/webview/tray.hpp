#pragma once
// The icon in the desktop's notification area and its menu, free of any toolkit.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mv::webview {

struct TrayMenuItem {
    std::string id;
    std::string label;
};

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Down, Up };

// What the pointer did on the icon itself (the menu's own clicks are menu events).
struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    Kind kind = Kind::Click;
    MouseButton button = MouseButton::Left;
    MouseButtonState state = MouseButtonState::Up;
};

struct TraySpec {
    std::string id;
    std::string tooltip;
    std::string png;  // the icon's PNG file bytes
    std::vector<TrayMenuItem> items;
    // Both run on the event loop's thread.
    std::function<void(std::string_view item_id)> on_menu;
    std::function<void(const TrayIconEvent&)> on_icon;
};

}  // namespace mv::webview

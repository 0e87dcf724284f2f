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
    // The id of the menu item that a click on the icon itself runs, where the desktop's tray hands such
    // a click to the program. Linux trays (AppIndicator) open the menu on a left click and hand over only
    // the middle click (the item's secondary activation); on_menu then hears this id.
    std::string click_item;
    // Both run on the event loop's thread.
    std::function<void(std::string_view item_id)> on_menu;
    std::function<void(const TrayIconEvent&)> on_icon;
};

}  // namespace mv::webview

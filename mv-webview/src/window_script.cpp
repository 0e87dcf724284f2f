/*
 * Holds both halves of window dragging and resizing. The page script turns left mouse presses into
 * text messages on the mvWindow handler, and the parser turns those texts back into gestures for
 * the host.
 */
#include "mv/webview/window_script.hpp"

#include <array>
#include <utility>

namespace mv::webview {

std::optional<WindowGesture> parse_window_gesture(std::string_view message) {
    if (message == "move") return WindowGesture{WindowGesture::Kind::Move};
    constexpr std::string_view kResize = "resize:";
    // Matching is whole and case-sensitive: only the exact text move, or resize: followed by a
    // known edge, gives a gesture, so "Move", "move " and "resize" give nullopt.
    if (!message.starts_with(kResize)) return std::nullopt;
    using E = WindowGesture::Edge;
    static constexpr std::array<std::pair<std::string_view, E>, 8> kEdges{{
        {"nw", E::NorthWest},
        {"n", E::North},
        {"ne", E::NorthEast},
        {"w", E::West},
        {"e", E::East},
        {"sw", E::SouthWest},
        {"s", E::South},
        {"se", E::SouthEast},
    }};
    // The edge is everything after the prefix. For example, resize:ne leaves ne, which matches
    // NorthEast, while an empty rest or nn matches no entry.
    const std::string_view edge = message.substr(kResize.size());
    for (const auto& [name, value] : kEdges)
        if (name == edge) return WindowGesture{WindowGesture::Kind::Resize, value};
    return std::nullopt;
}

// The script's edge() puts the vertical letter before the horizontal one. So a press 3px from the
// top and right edges sends resize:ne, in the same letter order that kEdges holds.
std::string_view window_script() {
    // A second press of a double click is left to the page (the title bar maximises on it). The border
    // test comes first so that the rim of a drag region still resizes.
    return R"js((function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.mvWindow;
  if (!channel) return;
  var border = 5;
  function edge(e) {
    var w = window.innerWidth, h = window.innerHeight;
    var v = e.clientY < border ? 'n' : (e.clientY >= h - border ? 's' : '');
    var s = e.clientX < border ? 'w' : (e.clientX >= w - border ? 'e' : '');
    return v + s;
  }
  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || e.detail > 1) return;
    var rim = edge(e);
    if (rim) {
      channel.postMessage('resize:' + rim);
      return;
    }
    var t = e.target;
    if (t instanceof Element && t.hasAttribute('data-drag-region')) {
      e.preventDefault();
      channel.postMessage('move');
    }
  }, true);
})();)js";
}

}  // namespace mv::webview

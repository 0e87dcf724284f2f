#pragma once
// The single-instance lock as the start takes it. Only the start that holds it changes anything in the
// player's folders (closes them, goes through them, copies the old folder): a second start while a window
// runs must not take away what that window uses, such as its web view's profile.

#include <functional>

#include "mv/common/error.hpp"

namespace mv::launcher {

// The windowed start: one attempt at the lock, or fifty after a relaunch; the lock is then held for the rest
// of the process. False when another launcher holds it, which has been asked to show its window; an error
// when the lock could not be taken for another reason (the last attempt's), which the start must show.
Result<bool> hold_window_instance(bool relaunched);

// The console tool: one attempt that asks nothing of a launcher that runs. True when this process now holds
// the lock, until release_console_instance(); false when another launcher holds it.
Result<bool> try_console_instance();
void release_console_instance();

// What the window does when a later start asks it to show itself. Until it is set (the window is still
// being built), such asks are dropped.
void on_show_request(std::function<void()> show);

}  // namespace mv::launcher

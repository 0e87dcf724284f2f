#pragma once
// The handlers of the dispatcher's commands. Each reads its own arguments, answers exactly once and
// returns.

#include "mv/webview/command.hpp"

namespace mv::launcher {

using webview::CommandRequest;

void bootstrap(CommandRequest& request);
void ui_ready(CommandRequest& request);
void logs_tail(CommandRequest& request);
void launcher_update_state(CommandRequest& request);
void profile_activate(CommandRequest& request);
void profile_upsert(CommandRequest& request);
void profile_delete(CommandRequest& request);
void servers_list(CommandRequest& request);
void servers_save(CommandRequest& request);
void window_close(CommandRequest& request);
void window_minimize(CommandRequest& request);
void window_is_maximized(CommandRequest& request);
void window_toggle_maximize(CommandRequest& request);
void open_dir(CommandRequest& request);
void open_url(CommandRequest& request);
void open_sponsor(CommandRequest& request);

}  // namespace mv::launcher

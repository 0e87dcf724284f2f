/*
 * Declares one free function per command, all of one shape: a mutable reference to the request and
 * no return value, so every answer goes out through the request rather than through a result.
 * Taking the request by non-const reference lets a handler move it out, which is what
 * spawn_command's rvalue parameter takes.
 */
#pragma once
// The handlers of the dispatcher's commands. Each reads its own arguments, answers exactly once and
// returns.

#include "mv/webview/command.hpp"

namespace mv::launcher {

using webview::CommandRequest;

// The order follows the page's areas: start-up and logs, launcher update, profiles and servers,
// settings and sign-in, content, hosting, skins, friends, install and launch, then the window and
// opening commands.
void bootstrap(CommandRequest& request);
void ui_ready(CommandRequest& request);
void logs_tail(CommandRequest& request);
void launcher_update_state(CommandRequest& request);
void launcher_update_run(CommandRequest& request);
void profile_activate(CommandRequest& request);
void profile_upsert(CommandRequest& request);
void profile_delete(CommandRequest& request);
void servers_list(CommandRequest& request);
void servers_save(CommandRequest& request);
void settings_save(CommandRequest& request);
void client_id_save(CommandRequest& request);
void login_start(CommandRequest& request);
void login_cancel(CommandRequest& request);
void logout(CommandRequest& request);
void server_ping(CommandRequest& request);
void content_cached(CommandRequest& request);
void content_refresh(CommandRequest& request);
void content_image(CommandRequest& request);
void hosting_open(CommandRequest& request);
void hosting_connect(CommandRequest& request);
void hosting_read(CommandRequest& request);
void hosting_action(CommandRequest& request);
void skins_list(CommandRequest& request);
void skin_delete(CommandRequest& request);
void skin_favorite(CommandRequest& request);
// Asynchronous: each moves the request into a task.
void skin_get(CommandRequest& request);
void skin_add_name(CommandRequest& request);
void skin_add_url(CommandRequest& request);
void skin_add_file(CommandRequest& request);
void skin_import_current(CommandRequest& request);
void skin_equip(CommandRequest& request);
void friends_connect(CommandRequest& request);
void friends_request(CommandRequest& request);
void cape_preview(CommandRequest& request);
void install_start(CommandRequest& request);
void install_state(CommandRequest& request);
void launch(CommandRequest& request);
// These window commands sit beside window_ops.hpp, whose operations windows.hpp shares with the
// commands.
void window_close(CommandRequest& request);
void window_minimize(CommandRequest& request);
void window_is_maximized(CommandRequest& request);
void window_toggle_maximize(CommandRequest& request);
void open_dir(CommandRequest& request);
void open_url(CommandRequest& request);
void open_sponsor(CommandRequest& request);

}  // namespace mv::launcher

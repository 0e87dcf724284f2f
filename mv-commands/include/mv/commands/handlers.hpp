/*
 * Declares the handlers the dispatcher's table binds, grouped by the source file that defines
 * each, with the context aliases they share and two helpers for the configuration and friends
 * commands. A handler's first parameter is what resolve_context builds before it runs, so every
 * object listed there must be managed or the call is answered with the "state not managed" text
 * and the handler never runs. Its return type must match the entry it is registered with:
 * Result<Json> for a synchronous command, Result<CommandJob> for a job, Result<CommandWait> for a
 * waiting command.
 */
#pragma once
// The handlers of the dispatcher's commands, one file per feature under src/commands/. Each names the
// managed objects it needs in its context's type, reads its own arguments and returns its answer (or its
// job); the dispatcher answers.

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "mv/state/events.hpp"
#include "mv/home/log.hpp"
#include "mv/state/app_state.hpp"
#include "mv/commands/args.hpp"
#include "mv/commands/async_command.hpp"
#include "mv/commands/context.hpp"
#include "mv/content/refresh.hpp"
#include "mv/friends/session.hpp"
#include "mv/friends/transport.hpp"
#include "mv/hosting/hosting_session.hpp"
#include "mv/commands/game_context.hpp"
#include "mv/home/launcher_env.hpp"
#include "mv/commands/login/sign_in_setup.hpp"
#include "mv/friends/session_holder.hpp"
#include "mv/hosting/session_holder.hpp"
#include "mv/commands/settings/settings.hpp"
#include "mv/skins/add.hpp"
#include "mv/platform/data_protection.hpp"
#include "mv/platform/desktop_open.hpp"

namespace mv::commands {

using platform::DataProtector;
using platform::DesktopOpener;
using webview::AppHandle;

using StateContext = CommandContext<state::AppState>;
using ConfigContext = CommandContext<state::AppState, home::Log>;
using FriendsNeeds = CommandContext<state::AppState, friends::FriendsSession, DataProtector, home::LauncherEnv,
                                    friends::FriendsServices>;
using SkinNeeds = CommandContext<state::AppState, skins::SkinServices>;
using HostingNeeds = CommandContext<hosting::HostingSession, hosting::HostingContext>;
using NoNeeds = CommandContext<>;

// state_commands.cpp
Result<Json> bootstrap(const CommandContext<state::AppState, DataProtector, home::LauncherEnv, game::GameServices>& c,
                       const CommandArgs& a);
Result<Json> ui_ready(const StateContext& c, const CommandArgs& a);
Result<Json> logs_tail(const CommandContext<home::LauncherEnv>& c, const CommandArgs& a);
Result<Json> launcher_update_state(const StateContext& c, const CommandArgs& a);
// Naming AppHandle makes the context's object the application itself, so in a run without an
// application this command is answered with the "state not managed" text.
Result<Json> launcher_update_run(const CommandContext<AppHandle>& c, const CommandArgs& a);
// profile_commands.cpp
Result<Json> profile_activate(const ConfigContext& c, const CommandArgs& a);
Result<Json> profile_upsert(const ConfigContext& c, const CommandArgs& a);
Result<Json> profile_delete(const ConfigContext& c, const CommandArgs& a);
// server_commands.cpp
Result<Json> servers_list(const StateContext& c, const CommandArgs& a);
Result<Json> servers_save(const ConfigContext& c, const CommandArgs& a);
// With no needs, the fold in resolve_context is over an empty pack and yields true, so the context
// always resolves and the handler always runs, even without an application.
Result<CommandWait> server_ping(const NoNeeds& c, const CommandArgs& a);
// settings_commands.cpp
Result<Json> settings_save(const CommandContext<state::AppState, home::Log, SettingsHooks>& c, const CommandArgs& a);
Result<Json> client_id_save(const ConfigContext& c, const CommandArgs& a);
// login_commands.cpp
Result<Json> login_start(const CommandContext<state::AppState, home::Log, state::EventSink, DataProtector, SignInSetup,
                                              home::LauncherEnv>& c,
                         const CommandArgs& a);
Result<Json> login_cancel(const CommandContext<state::AppState, state::EventSink>& c, const CommandArgs& a);
// Ten objects must all be present before the job is prepared; if any one is missing, no job is
// started and the call is answered at once.
Result<CommandJob> logout(const CommandContext<state::AppState, home::Log, state::EventSink, hosting::HostingSession,
                                               hosting::HostingContext, friends::FriendsSession, DataProtector,
                                               home::LauncherEnv, friends::FriendsServices, SignInSetup>& c,
                          const CommandArgs& a);
// content_commands.cpp
Result<Json> content_cached(const CommandContext<content::ContentPlace>& c, const CommandArgs& a);
// Shares content_cached's context but returns a job, so it must be registered as a job command,
// not a synchronous one.
Result<CommandJob> content_refresh(const CommandContext<content::ContentPlace>& c, const CommandArgs& a);
Result<CommandJob> content_image(const CommandContext<content::ContentPlace>& c, const CommandArgs& a);
// hosting_commands.cpp
Result<Json> hosting_open(const CommandContext<state::AppState, hosting::HostingContext>& c, const CommandArgs& a);
// Needs the hosting session as well as its context, while hosting_open needs only the context and
// AppState.
Result<CommandJob> hosting_connect(
    const CommandContext<state::AppState, DataProtector, hosting::HostingSession, hosting::HostingContext>& c,
    const CommandArgs& a);
Result<CommandJob> hosting_read(const HostingNeeds& c, const CommandArgs& a);
Result<CommandJob> hosting_action(const HostingNeeds& c, const CommandArgs& a);
// skin_commands.cpp
Result<Json> skins_list(const StateContext& c, const CommandArgs& a);
Result<Json> skin_delete(const StateContext& c, const CommandArgs& a);
Result<Json> skin_favorite(const StateContext& c, const CommandArgs& a);
Result<CommandJob> skin_get(const SkinNeeds& c, const CommandArgs& a);
Result<CommandJob> skin_add_name(const SkinNeeds& c, const CommandArgs& a);
Result<CommandJob> skin_add_url(const SkinNeeds& c, const CommandArgs& a);
Result<CommandJob> skin_add_file(const SkinNeeds& c, const CommandArgs& a);
Result<CommandJob> skin_import_current(const SkinNeeds& c, const CommandArgs& a);
Result<CommandJob> skin_equip(const SkinNeeds& c, const CommandArgs& a);
// friends_commands.cpp
Result<CommandJob> friends_connect(const FriendsNeeds& c, const CommandArgs& a);
Result<CommandJob> friends_request(const FriendsNeeds& c, const CommandArgs& a);
// This context names neither FriendsSession, DataProtector nor LauncherEnv, so friends_context_of
// cannot be called with it; its `get` for those types would not compile.
Result<CommandJob> cape_preview(const CommandContext<state::AppState, friends::FriendsServices>& c,
                                const CommandArgs& a);
// game_commands.cpp
Result<Json> install_start(const GameNeeds& c, const CommandArgs& a);
Result<Json> install_state(const StateContext& c, const CommandArgs& a);
Result<CommandJob> launch(const GameNeeds& c, const CommandArgs& a);
// window_commands.cpp
Result<Json> window_close(const StateContext& c, const CommandArgs& a);
// These window handlers need no managed objects, but their context's `app` can still be null in a
// run without an application.
Result<Json> window_minimize(const NoNeeds& c, const CommandArgs& a);
Result<Json> window_is_maximized(const NoNeeds& c, const CommandArgs& a);
Result<Json> window_toggle_maximize(const NoNeeds& c, const CommandArgs& a);
Result<Json> open_dir(const CommandContext<home::LauncherEnv, DesktopOpener>& c, const CommandArgs& a);
Result<Json> open_url(const CommandContext<DesktopOpener>& c, const CommandArgs& a);
Result<Json> open_sponsor(const CommandContext<DesktopOpener>& c, const CommandArgs& a);

// Changes the configuration through `update_app_config` (a fresh copy under its change lock, saved only
// when the change passes); the configuration as saved.
template <typename Context, typename Change>
Result<home::Config> change_config(const Context& c, Change&& change) {
    // The context must name both AppState and home::Log, or these `get` calls do not compile;
    // `change` is forwarded unchanged to update_app_config.
    return state::update_app_config(c.template get<state::AppState>(), c.template get<home::Log>(),
                                    std::forward<Change>(change));
}

// The friends subsystem's context, from the objects a friends command names.
template <typename Context>
friends::FriendsContext friends_context_of(const Context& c) {
    // The context must name AppState, FriendsSession, DataProtector, LauncherEnv and
    // FriendsServices, as FriendsNeeds does; each `get` or `shared` for a type it does not name
    // fails to compile.
    friends::FriendsContext context;
    context.data_path = c.template get<state::AppState>().data_path;
    // The lambda holds the shared AppState and takes a new snapshot each time it is called,
    // instead of one copy taken when the context is built.
    context.config_snapshot = [state = c.template shared<state::AppState>()] { return state::snapshot_config(*state); };
    context.session = c.template shared<friends::FriendsSession>();
    context.protector = c.template shared<DataProtector>();
    // The home folder is read from the layout once, when the context is built.
    context.home_dir = c.template get<home::LauncherEnv>().layout.home_dir();
    context.services = c.template get<friends::FriendsServices>();
    // The log is optional: `find` returns null when it is not managed or there is no application,
    // and then `context.log` stays unset; otherwise the lambda holds its own pointer to the log.
    if (auto log = c.template find<home::Log>())
        context.log = [log = std::move(log)](std::string_view line) { log->append(line); };
    return context;
}

}  // namespace mv::commands

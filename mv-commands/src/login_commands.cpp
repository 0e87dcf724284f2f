/*
 * Command handlers for the account sign-in. login_start resolves the client id and hands a
 * LoginJob to start_sign_in, answering null at once while progress arrives as login-state events.
 * login_cancel cancels any running sign-in. logout packs the hosting revoke, the friends session
 * end and the session store into SignOutServices, and runs logout_blocking as a job.
 */
#include "mv/commands/handlers.hpp"
#include "mv/commands/login/login.hpp"

namespace mv::commands {

Result<Json> login_start(const CommandContext<state::AppState, home::Log, state::EventSink, DataProtector, SignInSetup,
                                              home::LauncherEnv>& c,
                         const CommandArgs&) {
    const auto& state = c.shared<state::AppState>();
    // The client id is resolved once from the launcher environment and the configured value, so
    // later config changes do not affect this attempt.
    const std::string client_id =
        home::resolve_ms_client_id(c.get<home::LauncherEnv>().env, state::snapshot_config(*state).client_id);
    // cancel stays null here, because start_sign_in makes the flag.
    start_sign_in(LoginJob{.state = state,
                           .sink = c.shared<state::EventSink>(),
                           .log = c.shared<home::Log>(),
                           .protector = c.shared<DataProtector>(),
                           .setup = c.shared<SignInSetup>(),
                           .cancel = nullptr,
                           .client_id = client_id,
                           .data_path = state->data_path});
    return Json();
}

Result<Json> login_cancel(const CommandContext<state::AppState, state::EventSink>& c, const CommandArgs&) {
    cancel_sign_in(c.get<state::AppState>(), c.get<state::EventSink>());
    return Json();
}

Result<CommandJob> logout(const CommandContext<state::AppState, home::Log, state::EventSink, hosting::HostingSession,
                                               hosting::HostingContext, friends::FriendsSession, DataProtector,
                                               home::LauncherEnv, friends::FriendsServices, SignInSetup>& c,
                          const CommandArgs&) {
    // The services capture a copy of the hosting api and the friends context, so the job needs no
    // command context when it runs.
    SignOutServices services{
        .hosting_sign_out = [api = c.get<hosting::HostingContext>().api](
                                const std::string& token) { return hosting::revoke_hosting_token(api, token); },
        .end_friends_session = [friends = friends_context_of(c)] { return friends::end_friends_session(friends); },
        .sessions = c.get<SignInSetup>().sessions,
    };
    // services is captured by value, and the other members are held through shared pointers.
    return CommandJob([state = c.shared<state::AppState>(), log = c.shared<home::Log>(),
                       sink = c.shared<state::EventSink>(), hosting = c.shared<hosting::HostingSession>(),
                       services]() -> Result<Json> {
        TRY(logout_blocking(*state, *log, *sink, *hosting, services));
        return Json();
    });
}

}  // namespace mv::commands

/*
 * Signs the user out in a fixed order. It takes the hosting token out of the session and revokes
 * it, ends the friends session, removes the stored account file, and sets the last-used profile to
 * the first offline one. Service failures are kept rather than returned at once, so the account
 * file is removed whatever the services answer.
 */
#include <algorithm>

#include "mv/auth/account_file.hpp"
#include "mv/commands/login/login.hpp"

namespace mv::commands {

Status logout_blocking(state::AppState& state, const home::Log& log, state::EventSink& sink,
                       hosting::HostingSession& hosting, const SignOutServices& services) {
    std::optional<Error> hosting_error;
    std::optional<std::string> token;
    // A lock failure skips the revoke but not the remaining steps.
    if (auto guard = hosting.lock(); !guard) hosting_error = guard.error();
    else token = std::exchange(**guard, std::nullopt);  // the lock goes with the guard, before any request
    if (token) {
        if (auto ended = services.hosting_sign_out(*token); !ended) hosting_error = ended.error();
    }

    std::optional<Error> friends_error;
    if (auto ended = services.end_friends_session(); !ended) friends_error = ended.error();

    services.sessions->remove(state.data_path / auth::kAuthFileName);

    // With no offline profile, last keeps its old value.
    auto saved = state::update_app_config(state, log, [](home::Config& config) -> Status {
        auto offline = std::ranges::find_if(config.profiles, [](const home::Profile& p) { return !p.online; });
        if (offline != config.profiles.end()) config.last = offline->name;
        return {};
    });
    // A config save failure is returned ahead of any service error, and no account-changed event
    // is sent. A hosting error is reported ahead of a friends error.
    if (!saved) return std::unexpected(saved.error());
    state::emit_account_changed(sink, std::nullopt);
    if (hosting_error) return std::unexpected(*hosting_error);
    if (friends_error) return std::unexpected(*friends_error);
    return {};
}

}  // namespace mv::commands

#pragma once
// Signing the player in and out from the windowed launcher. The sign-in runs on a worker thread of its
// own and reports every step as "login://state"; a sign-in abandoned by a cancel (or by a newer sign-in)
// finishes its current step and ends without publishing or storing anything.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "mv/home/config.hpp"
#include "mv/state/events.hpp"
#include "mv/home/log.hpp"
#include "mv/state/app_state.hpp"
#include "mv/commands/login/sign_in_setup.hpp"
#include "mv/friends/session_holder.hpp"
#include "mv/hosting/session_holder.hpp"
#include "mv/platform/data_protection.hpp"

namespace mv::commands {

inline constexpr std::size_t kSignInStack = 2 * 1024 * 1024;
inline constexpr std::string_view kLogoutUnfinished = "Could not finish signing out";

// Makes the player's premium profile `last`: the first online profile with exactly that user name, else
// a new online profile "Premium - {name}" (with " (2)", " (3)", ... while the name is taken, ignoring
// ASCII case) appended to the list.
void select_premium_profile(home::Config& config, std::string_view player_name);

// Abandons the running sign-in, if any, and publishes "idle".
void cancel_sign_in(state::AppState& state, state::EventSink& sink);

// What a sign-in worker owns.
struct LoginJob {
    std::shared_ptr<state::AppState> state;
    std::shared_ptr<state::EventSink> sink;
    std::shared_ptr<const home::Log> log;
    std::shared_ptr<platform::DataProtector> protector;
    std::shared_ptr<const SignInSetup> setup;
    state::CancelFlag cancel;
    std::string client_id;
    std::filesystem::path data_path;
};

// The whole sign-in on the calling thread: device code, chain, account file, premium profile, events.
void login_worker(LoginJob job);

// Runs the cancel step, stores a new flag, publishes "starting" and starts the worker thread. A worker
// that cannot be started ends the attempt with "error" at once.
void start_sign_in(LoginJob job);

// How the sign-out reaches the maker's services: the `logout` command fills it with the hosting API's
// token revocation and the friends library's `end_friends_session` on the application's friends context.
struct SignOutServices {
    // Ends the hosting dashboard session of a token already taken out of its holder: nothing, or a code.
    std::function<Status(const std::string& token)> hosting_sign_out;
    // Ends the friends service session: nothing, or a code.
    std::function<Status()> end_friends_session;
    // The refresher through which auth.json is removed, so that no refresh still under way writes the
    // account back.
    std::shared_ptr<auth::SessionRefresher> sessions;
};

// The sign-out: hosting session, friends session, auth.json, `last` moved to an offline profile, then
// "account://changed" with no account. Every step runs; the answer is the first failure by precedence
// (the save, then hosting, then friends).
Status logout_blocking(state::AppState& state, const home::Log& log, state::EventSink& sink,
                       hosting::HostingSession& hosting, const SignOutServices& services);

}  // namespace mv::commands

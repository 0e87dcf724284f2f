/*
 * Connects the player to the friends service and ends that session, keeping one shared session
 * record behind two locks. friends_connect_blocking holds the connect lock for the whole call. It
 * picks a profile and a player name, and reuses a recent session when the name and online flag
 * still match. Otherwise it raises a generation counter, registers the identity without holding
 * the data lock, and stores the new token only if the generation is unchanged. end_friends_session
 * raises that same generation and revokes the stored token, so a connect or account link already
 * under way throws away its result.
 */
#include "mv/friends/session.hpp"

#include <utility>

#include "mv/auth/account_file.hpp"
#include "mv/friends/account_link.hpp"
#include "mv/friends/identity.hpp"

namespace mv::friends {

namespace {

// True only when profile is an object with a string "name" equal to name; a null or differently
// shaped profile counts as a mismatch, so the stored session is not reused.
bool profile_name_is(const Json& profile, const std::string& name) {
    if (!profile.is_object()) return false;
    const auto it = profile.find("name");
    return it != profile.end() && it->is_string() && it->get_ref<const std::string&>() == name;
}

}  // namespace

// Uses the injected clock when one is set, so tests can move time forward, and the real steady
// clock otherwise.
std::chrono::steady_clock::time_point FriendsContext::steady_now() const {
    return now ? now() : std::chrono::steady_clock::now();
}

// Prefers the profile named by config.last and falls back to the first profile when last is unset
// or matches nothing. Example: last "b" with profiles a, b gives b; last "z" gives a; an empty
// list gives nullopt.
std::optional<home::Profile> choose_play_profile(const home::Config& config) {
    if (config.last)
        for (const auto& p : config.profiles)
            if (p.name == *config.last) return p;
    if (config.profiles.empty()) return std::nullopt;
    return config.profiles.front();
}

std::string choose_player_name(const std::optional<home::Profile>& profile,
                               const std::optional<std::string>& account_name) {
    if (profile) {
        if (profile->online) {
            if (account_name && !account_name->empty()) return *account_name;
        } else if (!profile->username.empty()) {
            return profile->username;
        }
    }
    if (account_name) return *account_name;  // taken even when empty
    return "Player";
}

Result<Json> friends_connect_blocking(const FriendsContext& context) {
    // Held until return so that two connects never register at once.
    auto connect_guard = context.session->lock_connect();
    if (!connect_guard) return std::unexpected(Error::coded(kFriendsLockError));

    const auto profile = choose_play_profile(context.config_snapshot());
    const auto account = auth::load_auth_file(auth::auth_file_path(context.data_path), *context.protector);
    const std::string name = choose_player_name(profile, account ? std::optional(account->name) : std::nullopt);
    const bool online = profile && profile->online;

    std::uint64_t generation = 0;
    {
        auto guard = context.session->lock();
        if (!guard) return std::unexpected(Error::coded(kFriendsLockError));
        auto& s = **guard;
        // A session is reused only when it has a token, is younger than kFriendsSessionReuse, and
        // has the same player name and online flag.
        if (s.token && s.connected_at && context.steady_now() - *s.connected_at < kFriendsSessionReuse &&
            profile_name_is(s.profile, name) && s.online == online)
            return Json{{"profile", s.profile}};
        // The generation is taken under the lock and compared again after registering; any
        // sign-out in between changes it.
        generation = ++s.generation;
    }

    // Network calls run outside the data lock, so end_friends_session can still take it meanwhile.
    const std::string secret = TRY(friends::load_or_create_identity(context.home_dir, context.log));
    Json answer = TRY(friends::register_identity(
        {.friends_base = context.services.friends_base, .ca_file = context.services.ca_file}, secret, name));

    // A non-object answer, or a missing or non-string sessionToken, yields a session error and
    // leaves the record untouched.
    const auto token_it = answer.is_object() ? answer.find("sessionToken") : answer.end();
    if (token_it == answer.end() || !token_it->is_string()) return std::unexpected(Error::coded(kFriendsSessionError));
    std::string token = token_it->get<std::string>();

    std::optional<std::string> previous;
    bool cancelled = false;
    {
        auto guard = context.session->lock();
        if (!guard) return std::unexpected(Error::coded(kFriendsLockError));
        auto& s = **guard;
        // A sign-out ran while this registered: the new session must not outlive it.
        cancelled = s.generation != generation;
        if (!cancelled) {
            s.connected_at = context.steady_now();
            s.online = online;
            const auto p = answer.find("profile");
            s.profile = p != answer.end() ? *p : Json(nullptr);
            // The replaced token is revoked only after the lock is released, and any failure of
            // that revocation is ignored.
            previous = std::exchange(s.token, token);
        }
    }
    if (cancelled) {
        (void)revoke_session_token(context.services, token);
        return std::unexpected(Error::coded(kFriendsCancelled));
    }
    if (previous) (void)revoke_session_token(context.services, *previous);

    if (online) {
        // An injected start_link replaces the real account link; both receive the generation so
        // that they can detect a later sign-out.
        if (context.start_link) context.start_link(context, token, generation);
        else start_account_link(context, token, generation);
    }
    http::take_session_token(answer);
    return answer;
}

Status end_friends_session(const FriendsContext& context) {
    std::optional<std::string> token;
    {
        // Raising the generation under the lock cancels any connect or link that compares it
        // later.
        auto guard = context.session->lock();
        if (!guard) return std::unexpected(Error::coded(kFriendsLockError));
        auto& s = **guard;
        ++s.generation;
        token = std::exchange(s.token, std::nullopt);
        s.connected_at.reset();
    }
    // With no stored token, this succeeds without sending any request.
    if (!token) return {};
    return revoke_session_token(context.services, *token);
}

}  // namespace mv::friends

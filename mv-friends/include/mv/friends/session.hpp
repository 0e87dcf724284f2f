#pragma once
// The friends session: the connect procedure that registers the social identity or reuses the current
// session, and the end of the session at sign-out.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mv/common/error.hpp"
#include "mv/common/json.hpp"
#include "mv/home/config.hpp"
#include "mv/friends/transport.hpp"
#include "mv/friends/session_holder.hpp"
#include "mv/platform/data_protection.hpp"

namespace mv::friends {

inline constexpr std::string_view kFriendsSessionError = "FRIENDS_SESSION";
inline constexpr std::string_view kFriendsCancelled = "FRIENDS_CANCELLED";
inline constexpr std::string_view kFriendsTask = "FRIENDS_TASK";
// A session is reused for fewer than this many whole seconds after it was stored.
inline constexpr std::chrono::seconds kFriendsSessionReuse{900};

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

// Everything the friends subsystem reaches, taken from the application when a command starts. Shared
// pointers, so that a detached account link keeps what it uses alive.
struct FriendsContext {
    std::filesystem::path data_path;                // holds auth.json
    std::function<home::Config()> config_snapshot;  // a copy of the launcher's configuration
    std::shared_ptr<FriendsSession> session;
    std::shared_ptr<platform::DataProtector> protector;
    std::filesystem::path home_dir;  // holds the social identity
    // One line for the launcher's log (what was found at the identity's name); empty: nothing is told.
    std::function<void(std::string_view line)> log;
    FriendsServices services;
    SteadyNow now;  // empty: the steady clock
    // Starts the account link for a new session; empty: on a detached thread of its own.
    std::function<void(const FriendsContext&, std::string token, std::uint64_t generation)> start_link;

    std::chrono::steady_clock::time_point steady_now() const;
};

// The play profile the friends service knows the player by: the one named by `last`, else the first.
std::optional<home::Profile> choose_play_profile(const home::Config& config);
// The player name to register under (before the registration's own name rule).
std::string choose_player_name(const std::optional<home::Profile>& profile,
                               const std::optional<std::string>& account_name);

// Registers anew or reuses the fresh session. The answer is the registration answer without its
// `sessionToken`, or {"profile": …} on reuse; errors are upper-case codes.
Result<Json> friends_connect_blocking(const FriendsContext& context);

// Ends the session: the token is gone locally in every case, then revoked with the service. The
// generation is raised first, so a registration or account link in flight leaves nothing behind.
// Sign-out calls this before it removes auth.json.
Status end_friends_session(const FriendsContext& context);

}  // namespace mv::friends

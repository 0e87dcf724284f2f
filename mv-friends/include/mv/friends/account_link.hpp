#pragma once
// The account link: after a new session for an online profile, proves to the friends service which
// Minecraft account the player owns (refresh, challenge, session-server join, link token, avatar). It
// runs on a thread of its own; nobody waits for it and its outcome is shown nowhere.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "mv/common/error.hpp"
#include "mv/friends/session.hpp"
#include "mv/http/session_token.hpp"  // kAccountSaveFailed, shared with the hosting session

namespace mv::friends {

inline constexpr std::string_view kNoMinecraftAccount = "NO_MINECRAFT_ACCOUNT";
inline constexpr std::string_view kMinecraftLinkUnavailable = "MINECRAFT_LINK_UNAVAILABLE";
inline constexpr std::chrono::seconds kAccountLinkRefreshLimit{30};

// The link's steps in order on the calling thread; the outcome (success or the code of the step that
// stopped it) is for tests, the thread drops it.
Status account_link_thread(const FriendsContext& context, const std::string& token, std::uint64_t generation);

// Starts `account_link_thread` on a detached thread.
void start_account_link(const FriendsContext& context, std::string token, std::uint64_t generation);

}  // namespace mv::friends

#pragma once
// The friends and cosmetics actions of `friends_request`: argument checks, the request each action
// sends, and the reading of its answer.

#include <optional>
#include <string>
#include <string_view>

#include "mv/common/error.hpp"
#include "mv/http/client.hpp"
#include "mv/common/json.hpp"
#include "mv/friends/session.hpp"

namespace mv::friends {

inline constexpr std::string_view kFriendsLoginRequired = "FRIENDS_LOGIN_REQUIRED";
inline constexpr std::string_view kInvalidTarget = "INVALID_TARGET";
inline constexpr std::string_view kInvalidMessage = "INVALID_MESSAGE";
inline constexpr std::string_view kInvalidAction = "INVALID_ACTION";

struct FriendsAction {
    std::string action;
    std::optional<std::string> target;
    std::optional<std::string> message;
};

// At most 64 bytes of ASCII letters, digits, "-" and "_" (the empty text passes).
bool friends_target_is_valid(std::string_view target);
// Empty once Unicode white space is trimmed, or more than 1000 characters.
bool friends_message_is_invalid(const std::optional<std::string>& message);
bool is_friends_action(std::string_view action);

// The request of one checked action (not "logout"), or "INVALID_TARGET" when it needs a target.
Result<http::Request> build_friends_request(const FriendsServices& services, std::string_view token,
                                            const FriendsAction& action);

// Sends one checked action under `token`. When the service answers "LOGIN_REQUIRED" the stored token is
// cleared, but only when it is still the one this request used.
Result<Json> cloud_api_request(const FriendsContext& context, const std::string& token, const FriendsAction& action);

// The catalogue without a session, for when none can be had.
Result<Json> cosmetics_list_blocking(const FriendsServices& services);

// The blocking part of `friends_request` after the "logout" and "presence while playing" shortcuts:
// connect, copy the token, check the arguments, send.
Result<Json> friends_request_blocking(const FriendsContext& context, const FriendsAction& action);

}  // namespace mv::friends

#pragma once
// The one way a service's session token leaves the answer it came in, before the rest of that answer is
// handed to the page: the token stays on the native side.

#include <optional>
#include <string_view>

#include "mv/common/json.hpp"

namespace mv::http {

// A renewed sign-in that could not be written back to auth.json; the friends and hosting sessions both
// answer it.
inline constexpr std::string_view kAccountSaveFailed = "ACCOUNT_SAVE_FAILED";

// Removes the member "sessionToken" of an object and returns its value; none, and the value unchanged,
// when it has no such member (or is no object). The object's last member moves into the removed
// member's place; the others keep their order.
std::optional<Json> take_session_token(Json& answer);

}  // namespace mv::http

#pragma once
// Turning service answers into values or errors, shared by every flow of the sign-in.

#include <cstdint>
#include <string>
#include <string_view>

#include "mv/auth/auth_error.hpp"
#include "mv/common/json.hpp"

namespace mv::auth {

// One JSON value with only white space around it; objects keep document order. On failure: Unexpected
// "{parser message}: {first 200 characters of the body}".
AuthResult<Json> parse_json_body(std::string_view body);

// A copy of the text member `key` of an object; anything else is Unexpected "missing field {key}".
AuthResult<std::string> required_string_field(const Json& value, std::string_view key);

// An optional count of seconds: only a JSON number that is a non-negative integer counts, everything
// else (missing, negative, fraction, exponent, other type) gives the default.
std::uint64_t optional_count(const Json& object, std::string_view key, std::uint64_t fallback);

// The detail of a failed Minecraft services answer: "errorMessage" when the object has that key,
// otherwise "error", when that member is a text; in every other case "HTTP {status}".
std::string minecraft_error_detail(std::uint16_t status, std::string_view body);

// Unexpected "{context}: {detail}" for a failed Minecraft services call ("skin", "profile").
AuthError minecraft_error_text(std::string_view context, std::uint16_t status, std::string_view body);

}  // namespace mv::auth

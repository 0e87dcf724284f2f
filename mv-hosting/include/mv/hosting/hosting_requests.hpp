#pragma once
// The reads and actions the hosting page may ask for: a fixed table each, so the page names what it
// wants and never supplies a path. Identifiers that go into a path are checked so that they can add no
// segment, query or escape.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "mv/http/client.hpp"
#include "mv/common/json.hpp"
#include "mv/hosting/hosting_api.hpp"

namespace mv::hosting {

inline constexpr std::size_t kHostingIdMax = 128;
inline constexpr std::size_t kEngineIdMax = 80;
// The page refuses uploads over 16 MiB, whose Base64 text stays below this.
inline constexpr std::size_t kHostingInputLimit = 23'000'000;

// 1 to `max` characters, each an ASCII letter, a digit, "-" or "_".
bool is_hosting_id(const std::optional<std::string>& id, std::size_t max);

// The path pattern with its "{}" replaced by an id that passed `is_hosting_id`.
std::string fill_hosting_path(std::string_view pattern, std::string_view id);

// The API path of a read, or "INVALID_RESOURCE", "INVALID_ID", "INVALID_ENGINE".
Result<std::string> hosting_read_path(std::string_view resource, const std::optional<std::string>& id);

// Without a token only "legal" may be read ("HOSTING_LOGIN_REQUIRED" before any request); with one it
// goes as a bearer. No body.
HostingResult hosting_read_blocking(const HostingApi& api, const std::string& path, std::optional<std::string> token);

struct HostingActionPlan {
    http::Method method = http::Method::Post;
    std::string path;
    bool logout = false;  // clears the stored token before the request goes out
};

// Finds the action and runs its checks in order: the first failing one gives its code ("INVALID_ACTION",
// "INVALID_POWER_ACTION", "INVALID_FILE_ACTION", "DELETE_CONFIRMATION_REQUIRED",
// "PURCHASE_CONFIRMATION_REQUIRED", "EXPLICIT_CONSENT_REQUIRED", "INVALID_COMMAND", "INVALID_ID").
// Members of `input` that protect nothing irreversible or paid are the service's to judge.
Result<HostingActionPlan> plan_hosting_action(std::string_view action, const std::optional<std::string>& id,
                                              const Json& input);

// The input as the compact JSON body, or "HOSTING_INPUT_LIMIT" when it is longer than the limit.
Result<std::string> hosting_action_body(const Json& input);

// Sends the action with the token as a bearer and the body as JSON (DELETE included).
HostingResult hosting_action_blocking(const HostingApi& api, const HostingActionPlan& plan, std::string token,
                                      std::string body);

}  // namespace mv::hosting

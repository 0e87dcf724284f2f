#pragma once
// The hosting dashboard's launcher API: where it lives, how every request to it is made, and the one
// routine that turns each of its answers into a JSON value or an error code for the page.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mv/http/client.hpp"
#include "mv/common/json.hpp"

namespace mv::hosting {

// A JSON value for the page, or the error it gets instead (most are a bare code such as "HOSTING_LOCK").
using HostingResult = Result<Json>;

inline constexpr std::string_view kDashboardPath = "/dashboard";
inline constexpr std::string_view kHostingApiPath = "/dashboard/api/launcher/v1";

inline constexpr std::chrono::seconds kHostingCallLimit{30};
inline constexpr std::chrono::seconds kHostingLogoutLimit{10};
// Bounds the memory of one answer; the action input limit keeps what is sent below it.
inline constexpr std::size_t kHostingAnswerLimit = 24'000'000;

inline constexpr std::string_view kHostingInvalidResponse = "HOSTING_INVALID_RESPONSE";
inline constexpr std::string_view kHostingLoginRequired = "HOSTING_LOGIN_REQUIRED";
inline constexpr std::string_view kHostingRequestFailed = "HOSTING_REQUEST_FAILED";
inline constexpr std::string_view kHostingLoginFailed = "HOSTING_LOGIN_FAILED";
inline constexpr std::string_view kHostingLogoutFailed = "HOSTING_LOGOUT_FAILED";
inline constexpr std::string_view kHostingTaskFailed = "HOSTING_TASK_FAILED";

// Where the API is and whom to trust: `web_base` is the effective base of the maker's web host
// ("https://host", or a loopback fake); `ca_file` is only set by tests that talk to an https fake.
struct HostingApi {
    std::string web_base;
    std::filesystem::path ca_file;

    std::string api_base() const { return web_base + std::string(kHostingApiPath); }
    std::string dashboard_url() const { return web_base + std::string(kDashboardPath); }
    // The API base, a slash, then `path` (which never begins with a slash).
    std::string url(std::string_view path) const { return api_base() + "/" + std::string(path); }
};

struct HostingCall {
    http::Method method = http::Method::Get;
    std::string path;                   // relative to the API base
    std::optional<std::string> token;   // "Authorization: Bearer {}"
    std::optional<std::string> cookie;  // the dashboard cookie's value, on the session exchange only
    std::optional<std::string> body;    // compact JSON, sent with "Content-Type: application/json"
    std::chrono::seconds limit = kHostingCallLimit;
};

// The request as it goes out, headers in this order: Authorization, Cookie, Content-Type. No user agent
// and no Accept header.
http::Request hosting_request(const HostingApi& api, const HostingCall& call);

// A new client for this one request: the time limit of the whole call, no redirects followed, every
// status an answer.
http::AgentOptions hosting_agent_options(const HostingApi& api, std::chrono::seconds limit);

// 204 is {"ok": true} whatever came with it; otherwise the body must be one JSON value. A 2xx gives the
// value; any other status gives the service's own code at error.code when it is 1 to 80 characters of
// A-Z, 0-9 and "_", else "HOSTING_LOGIN_REQUIRED" for 401 and "HOSTING_REQUEST_FAILED" for the rest.
// `body` must already have passed the size and UTF-8 checks of the read.
HostingResult map_hosting_error(int status, std::string_view body);

// Sends the call on a client of its own and maps the outcome: no answer at all is `transport_code`;
// a body that could not be read (cut off, over the limit, not UTF-8, the time running out) is
// "HOSTING_INVALID_RESPONSE"; an answer goes through `map_hosting_error`.
HostingResult send_hosting_call(const HostingApi& api, const HostingCall& call, std::string_view transport_code);

}  // namespace mv::hosting

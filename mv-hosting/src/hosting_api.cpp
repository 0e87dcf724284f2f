/*
 * Builds each hosting request and maps its outcome to a JSON value or an error code.
 * send_hosting_call first refuses header values that could split a header, then sends the request
 * from hosting_request on a fresh agent set up by hosting_agent_options, and passes any answer to
 * map_hosting_error. Failures without a mapped answer split in two: body problems become
 * HOSTING_INVALID_RESPONSE and everything else the caller's code.
 */
#include "mv/hosting/hosting_api.hpp"

#include <chrono>

namespace mv::hosting {

namespace {

constexpr std::size_t kMaxServiceCode = 80;

// A service code passes only as 1 to 80 bytes of A-Z, 0-9 and "_"; "SLUG TAKEN" or an 81-character
// code falls back to the status-based code.
bool is_service_code(const Json& value) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    if (text.empty() || text.size() > kMaxServiceCode) return false;
    for (char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

// A line break in a header value would end the header and start another one of the sender's choosing.
bool is_header_safe(const std::optional<std::string>& value) {
    // The explicit length of three is needed so the NUL counts; a plain literal would end at it.
    // An absent value has nothing to split.
    return !value || value->find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

}  // namespace

http::AgentOptions hosting_agent_options(const HostingApi& api, std::chrono::seconds limit) {
    http::AgentOptions options;
    options.settings.total_timeout = std::chrono::duration_cast<http::Duration>(limit);
    // A 3xx reaches the error mapping as it came: the dashboard's redirects lead to sign-in pages, not
    // to answers, and following one would carry the token elsewhere.
    options.settings.max_redirects = 0;
    // Error statuses come back as responses, so map_hosting_error can read the service's code from
    // them.
    options.settings.status_as_answer = true;
    // Empty, so no User-Agent header is sent at all.
    options.settings.user_agent = "";
    options.ca_file = api.ca_file;
    return options;
}

http::Request hosting_request(const HostingApi& api, const HostingCall& call) {
    http::Request request;
    request.method = call.method;
    request.url = api.url(call.path);
    if (call.token) request.header("Authorization", "Bearer " + *call.token);
    if (call.cookie) request.header("Cookie", "orbenna_session=" + *call.cookie);
    if (call.body) {
        request.header("Content-Type", "application/json");
        request.body = call.body;
    }
    // Bodies over 24,000,000 bytes or not strict UTF-8 fail in the agent and come out as
    // HOSTING_INVALID_RESPONSE.
    request.body_limit = kHostingAnswerLimit;
    request.utf8 = http::Utf8Check::Strict;
    return request;
}

HostingResult map_hosting_error(int status, std::string_view body) {
    // Checked before parsing, so a 204 with any body, even one that is not JSON, is success.
    if (status == 204) return Json{{"ok", true}};
    auto value = parse_json(body);
    // An unparsable body is invalid whatever the status: an HTML page on a 500 gives
    // HOSTING_INVALID_RESPONSE, not HOSTING_REQUEST_FAILED.
    if (!value) return fail_code(kHostingInvalidResponse);
    if (status >= 200 && status <= 299) return std::move(*value);
    if (value->is_object()) {
        auto error = value->find("error");
        if (error != value->end() && error->is_object()) {
            auto code = error->find("code");
            if (code != error->end() && is_service_code(*code)) return fail_code(code->get_ref<const std::string&>());
        }
    }
    // 1xx and 3xx statuses land here too, as HOSTING_REQUEST_FAILED unless they carry a valid
    // service code.
    return fail_code(status == 401 ? kHostingLoginRequired : kHostingRequestFailed);
}

HostingResult send_hosting_call(const HostingApi& api, const HostingCall& call, std::string_view transport_code) {
    // Refused before any connection and under the caller's code, so nothing reaches the server.
    if (!is_header_safe(call.token) || !is_header_safe(call.cookie)) return fail_code(transport_code);
    const http::Agent agent(hosting_agent_options(api, call.limit));
    auto response = agent.send(hosting_request(api, call));
    if (!response) {
        const http::Failure f = http::failure_of(response.error());
        if (f == http::Failure::Body || f == http::Failure::BodyTooLarge || f == http::Failure::BodyNotUtf8)
            return fail_code(kHostingInvalidResponse);
        return fail_code(transport_code);
    }
    return map_hosting_error(response->status, response->body);
}

}  // namespace mv::hosting

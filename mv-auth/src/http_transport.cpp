#include "mv/auth/http_transport.hpp"

#include <fmt/format.h>

#include "mv/common/utf8.hpp"

namespace mv::auth {

namespace {

void add_bearer(http::Request& r, std::optional<std::string_view> bearer) {
    if (bearer) r.header("Authorization", fmt::format("Bearer {}", *bearer));
}

http::Request bounded(http::Request r) {
    r.body_limit = kAuthBodyLimit;
    return r;
}

}  // namespace

http::AgentOptions auth_agent_options(std::filesystem::path ca_file) {
    http::AgentOptions o;
    o.settings.total_timeout = std::chrono::duration_cast<http::Duration>(kAuthCallLimit);
    o.settings.status_as_answer = true;
    o.settings.max_redirects = kAuthMaxRedirects;
    o.settings.decode_content = true;
    o.pooled = true;
    o.ca_file = std::move(ca_file);
    return o;
}

std::unique_ptr<http::Agent> new_http_agent(std::filesystem::path ca_file) {
    return std::make_unique<http::Agent>(auth_agent_options(std::move(ca_file)));
}

AuthResult<AuthResponse> finish_response(Result<http::Response> sent) {
    if (!sent) return auth_fail(AuthError::network(sent.error().display()));
    return AuthResponse{static_cast<std::uint16_t>(sent->status), utf8::replace_invalid(sent->body)};
}

http::Request form_request(std::string_view url, const FormPairs& pairs) {
    http::Request r;
    r.method = http::Method::Post;
    r.url = std::string(url);
    r.header("Content-Type", "application/x-www-form-urlencoded");
    r.body = form_urlencode(pairs);
    return bounded(std::move(r));
}

http::Request json_post_request(std::string_view url, std::string_view json, std::optional<std::string_view> bearer) {
    http::Request r;
    r.method = http::Method::Post;
    r.url = std::string(url);
    r.header("Content-Type", "application/json");
    r.header("Accept", "application/json");
    add_bearer(r, bearer);
    r.body = std::string(json);
    return bounded(std::move(r));
}

http::Request json_get_request(std::string_view url, std::optional<std::string_view> bearer) {
    http::Request r = http::Request::get(std::string(url));
    r.header("Accept", "application/json");
    add_bearer(r, bearer);
    return bounded(std::move(r));
}

AuthResult<AuthResponse> HttpAuthTransport::http_post_form(std::string_view url, const FormPairs& pairs) {
    return finish_response(agent_.send(form_request(url, pairs)));
}

AuthResult<AuthResponse> HttpAuthTransport::http_post_json(std::string_view url, std::string_view json,
                                                           std::optional<std::string_view> bearer) {
    return finish_response(agent_.send(json_post_request(url, json, bearer)));
}

AuthResult<AuthResponse> HttpAuthTransport::http_get_json(std::string_view url,
                                                          std::optional<std::string_view> bearer) {
    return finish_response(agent_.send(json_get_request(url, bearer)));
}

Result<std::string> http_get_bytes(const http::Agent& agent, std::string_view url, std::size_t limit) {
    http::Request r = http::Request::get(std::string(url));
    r.body_limit = limit;
    auto sent = agent.send(r);
    if (!sent) {
        // An agent that turns error statuses into errors still yields the plain "HTTP {}" text.
        if (http::is_status_error(sent.error())) return fail("HTTP {}", http::status_of(sent.error()));
        return std::unexpected(Error(sent.error().display()));
    }
    if (!sent->ok()) return fail("HTTP {}", sent->status);
    return std::move(sent->body);
}

}  // namespace mv::auth

/*
 * Builds the auth transport's HTTP requests: form posts, JSON posts and JSON gets, each with an
 * optional bearer token and body_limit set to kAuthBodyLimit. The requests are sent through agent_
 * and each result is turned into an AuthResponse. A send failure becomes a Network AuthError. Any
 * status that was answered, error statuses included, comes back as a response for the caller to
 * judge.
 */
#include "mv/auth/http_transport.hpp"

#include <fmt/format.h>

#include "mv/common/utf8.hpp"

namespace mv::auth {

namespace {

void add_bearer(http::Request& r, std::optional<std::string_view> bearer) {
    // An empty optional adds no header at all, but an empty string still sends "Bearer ".
    if (bearer) r.header("Authorization", fmt::format("Bearer {}", *bearer));
}

http::Request bounded(http::Request r) {
    r.body_limit = kAuthBodyLimit;
    return r;
}

}  // namespace

AuthResult<AuthResponse> finish_response(Result<http::Response> sent) {
    if (!sent) return auth_fail(AuthError::network(sent.error().display()));
    // Invalid UTF-8 in the body is replaced rather than refused, so later JSON parsing and error
    // texts work on valid text; the status is narrowed to 16 bits.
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

}  // namespace mv::auth

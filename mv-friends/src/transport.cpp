/*
 * Builds and sends HTTP requests to the friends service and turns the replies into JSON or error
 * codes. from_bases and on_base derive the service addresses. friends_request_for shapes each
 * request with an optional bearer token and JSON body. send_friends_request sends it through an
 * agent and sorts transport failures, and map_friends_error reads the reply body.
 * revoke_session_token chains these steps into a DELETE of the session.
 */
#include "mv/friends/transport.hpp"

#include <utility>

#include "mv/common/services.hpp"

namespace mv::friends {

namespace {

// Only uppercase letters and underscores, at most 79 characters, are passed through as error
// codes. Example: "PLAYER_UNAVAILABLE" is kept, while "bad code" falls back to
// kFriendsRequestFailed. An empty string passes the loop.
bool is_service_code(const std::string& code) {
    if (code.size() > 79) return false;
    for (char c : code)
        if (!((c >= 'A' && c <= 'Z') || c == '_')) return false;
    return true;
}

}  // namespace

FriendsServices FriendsServices::from_bases(const ServiceBases& bases, std::filesystem::path ca_file) {
    FriendsServices out =
        on_base(bases.base(Service::Friends), bases.base(Service::Content), auth::AuthEndpoints::from_bases(bases));
    out.ca_file = std::move(ca_file);
    return out;
}

FriendsServices FriendsServices::on_base(std::string_view friends_base, std::string_view content_base,
                                         auth::AuthEndpoints auth) {
    FriendsServices out;
    out.friends_base = std::string(friends_base) + "/api/friends";
    out.cosmetics_base = std::string(friends_base) + "/api/cosmetics";
    out.content_base = std::string(content_base);
    out.auth = std::move(auth);
    return out;
}

http::AgentOptions friends_agent_options(const FriendsServices& services, std::chrono::seconds limit) {
    http::AgentOptions options;
    // The limit covers the whole exchange rather than a single read.
    options.settings.total_timeout = limit;
    options.settings.status_as_answer = true;
    options.ca_file = services.ca_file;
    return options;
}

std::unique_ptr<http::Agent> new_friends_agent(const FriendsServices& services) {
    return std::make_unique<http::Agent>(friends_agent_options(services));
}

http::Request friends_request_for(http::Method method, std::string url, std::optional<std::string_view> bearer,
                                  const std::optional<Json>& body) {
    http::Request request;
    request.method = method;
    request.url = std::move(url);
    if (bearer) request.header("Authorization", "Bearer " + std::string(*bearer));
    if (body) {
        request.header("Content-Type", "application/json");
        request.body = to_compact_json(*body);
    }
    // Every request carries the body cap and a strict UTF-8 check, whether or not it has a body.
    request.body_limit = kFriendsBodyLimit;
    request.utf8 = http::Utf8Check::Strict;
    return request;
}

Result<Json> map_friends_error(const http::Response& response) {
    // A 204 reply has no body to parse, so it is answered with {"ok":true}.
    if (response.status == 204) return Json{{"ok", true}};
    // The service's answers are read as plain values: a key given twice is not worth refusing.
    auto value = parse_json(response.body, {.refuse_duplicates = false});
    // An unparsable body is a response error even when the status is a success.
    if (!value) return std::unexpected(Error::coded(kFriendsResponse));
    if (response.ok()) return std::move(*value);
    // Only the shape {"error":{"code":"X"}} yields a service code; any other failing body becomes
    // kFriendsRequestFailed.
    if (value->is_object()) {
        const auto error = value->find("error");
        if (error != value->end() && error->is_object()) {
            const auto code = error->find("code");
            if (code != error->end() && code->is_string()) {
                std::string text = code->get<std::string>();
                if (is_service_code(text)) return std::unexpected(Error(std::move(text)));
            }
        }
    }
    return std::unexpected(Error::coded(kFriendsRequestFailed));
}

Result<Json> send_friends_request(const http::Agent& agent, http::Request request) {
    auto sent = agent.send(request);
    if (!sent) {
        const Error& e = sent.error();
        // Failures before the response head arrives, and cancellation, count as network errors; a
        // failure after the head counts as a bad response.
        if (http::failed_before_head(e) || http::failure_of(e) == http::Failure::Cancelled)
            return std::unexpected(Error::coded(kFriendsNetwork));
        return std::unexpected(Error::coded(kFriendsResponse));
    }
    return map_friends_error(*sent);
}

Status revoke_session_token(const FriendsServices& services, std::string_view token) {
    const auto agent = new_friends_agent(services);
    auto answer = send_friends_request(
        *agent, friends_request_for(http::Method::Delete, services.friends_base + "/session", token, std::nullopt));
    // A login-required answer means the token is already unusable, so revocation counts as done.
    if (answer || answer.error().display() == kServiceLoginRequired) return {};
    return std::unexpected(std::move(answer).error());
}

}  // namespace mv::friends

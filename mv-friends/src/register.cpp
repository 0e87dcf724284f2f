/*
 * Registers the social identity's secret with the friends service by POSTing it and a cleaned
 * player name to "/identity". A success returns the parsed answer. An error status is read for its
 * JSON error code, which is passed on unchanged; the other failures become friends codes.
 */
#include <utility>

#include "code_error.hpp"
#include "mv/http/client.hpp"
#include "mv/friends/identity.hpp"

namespace mv::friends {

using detail::code_error;

namespace {

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::string registration_name(std::string_view name) {
    // Any name that is empty, longer than 16 characters or holds a character other than ASCII
    // letters, digits and '_' is sent as "Player"; for example "Steve!" and "" both become
    // "Player".
    if (name.empty() || name.size() > 16) return "Player";
    for (char c : name)
        if (!is_name_char(c)) return "Player";
    return std::string(name);
}

Result<Json> register_identity(const RegisterTarget& target, std::string_view secret, std::string_view name) {
    http::AgentOptions options;
    options.settings.total_timeout = kRegisterCallLimit;
    // Error statuses arrive as answers, so their bodies can be parsed below for the service's own
    // code.
    options.settings.status_as_answer = true;
    options.ca_file = target.ca_file;
    const http::Agent agent(std::move(options));

    Json body = Json::object();
    body["secret"] = std::string(secret);
    body["name"] = registration_name(name);

    http::Request request;
    request.method = http::Method::Post;
    request.url = target.friends_base + "/identity";
    request.header("Content-Type", "application/json");
    request.body = to_compact_json(body);
    request.body_limit = kRegisterBodyLimit;
    request.utf8 = http::Utf8Check::Strict;

    auto sent = agent.send(request);
    if (!sent) {
        if (http::failed_before_head(sent.error()) || http::failure_of(sent.error()) == http::Failure::Cancelled)
            return std::unexpected(code_error(kFriendsNetwork));
        return std::unexpected(code_error(kFriendsResponse));
    }
    // The service's answers are read as plain values: a key given twice is not worth refusing a session.
    auto value = parse_json(sent->body, {.refuse_duplicates = false});
    // An unparseable body is a response error even when the status was a success.
    if (!value) return std::unexpected(code_error(kFriendsResponse));
    if (sent->ok()) return std::move(*value);

    if (value->is_object()) {
        const auto error = value->find("error");
        if (error != value->end() && error->is_object()) {
            const auto code = error->find("code");
            // The service's code becomes the error text unchanged, so the pages translate it like
            // the launcher's own codes.
            if (code != error->end() && code->is_string()) return std::unexpected(Error(code->get<std::string>()));
        }
    }
    return std::unexpected(code_error(kFriendsRequestFailed));
}

}  // namespace mv::friends

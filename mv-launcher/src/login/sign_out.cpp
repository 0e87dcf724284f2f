/*
 * Signs the user out. It ends the hosting and friends sessions, removes the saved account file and
 * points the config at an offline profile. Each token is taken out of its session under the lock,
 * and the lock is dropped before any network request, so a slow service never holds it. Service
 * errors come back as short codes read from the JSON body, or as fixed fallbacks.
 */
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "mv/auth/account_file.hpp"
#include "mv/common/http.hpp"
#include "mv/common/json.hpp"
#include "mv/launcher/login/login.hpp"

namespace mv::launcher {

namespace {

using Outcome = std::expected<void, std::string>;

// Service error codes are short upper-case words; anything else in an error body is not passed on.
bool is_error_code(std::string_view text) {
    return !text.empty() && text.size() <= 80 && std::ranges::all_of(text, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// Only a body shaped like {"error":{"code":"X"}} yields a code: {"error":{"code":"TOKEN_EXPIRED"}}
// gives TOKEN_EXPIRED, while a lower-case or spaced code, or any other shape, gives nullopt.
std::optional<std::string> body_error_code(std::string_view body) {
    auto json = parse_json(body);
    if (!json || !json->is_object()) return std::nullopt;
    auto error = json->find("error");
    if (error == json->end() || !error->is_object()) return std::nullopt;
    auto code = error->find("code");
    if (code == error->end() || !code->is_string()) return std::nullopt;
    std::string text = code->get<std::string>();
    if (!is_error_code(text)) return std::nullopt;
    return text;
}

// DELETE {base}/session with the bearer token; no body, no redirects, error statuses as answers.
Result<http::Response> send_session_delete(std::string_view base, const std::string& token,
                                           std::chrono::seconds limit, std::size_t body_limit) {
    http::AgentOptions options;
    options.settings.total_timeout = limit;
    options.settings.max_redirects = 0;
    options.settings.status_as_answer = true;
    http::Agent agent(options);
    http::Request request;
    request.method = http::Method::Delete;
    request.url = fmt::format("{}/session", base);
    request.header("Authorization", fmt::format("Bearer {}", token));
    request.body_limit = body_limit;
    return agent.send(request);
}

}  // namespace

Outcome end_friends_session(FriendsSession& session, std::string_view base) {
    std::optional<std::string> token;
    {
        auto guard = session.lock();
        if (!guard) return std::unexpected(guard.error());
        // The generation moves on, and the token and profile are cleared together under one lock,
        // so the session is ended here even if the request below fails.
        ++(*guard)->generation;
        token = std::exchange((*guard)->token, std::nullopt);
        (*guard)->profile = nullptr;
    }
    // No token means nothing was signed in, so this succeeds without a request.
    if (!token) return {};
    auto answer = send_session_delete(base, *token, std::chrono::seconds(20), 1024 * 1024);
    // A failed send means the request never got an answer, since error statuses come back as
    // answers instead.
    if (!answer) return std::unexpected("FRIENDS_NETWORK");
    if (answer->ok()) return {};
    return std::unexpected(body_error_code(answer->body).value_or("FRIENDS_REQUEST_FAILED"));
}

Outcome logout_blocking(AppState& state, const home::Log& log, home::EventSink& sink, HostingSession& hosting,
                        const SignOutServices& services) {
    std::optional<std::string> hosting_error;
    std::optional<std::string> token;
    if (auto guard = hosting.lock(); !guard)
        hosting_error = guard.error();
    else
        token = std::exchange(**guard, std::nullopt);  // the lock goes with the guard, before any request
    if (token) {
        if (auto ended = services.hosting_sign_out(*token); !ended) hosting_error = ended.error();
    }

    // The friends session is ended whatever happened to hosting.
    std::optional<std::string> friends_error;
    if (auto ended = services.end_friends_session(); !ended) friends_error = ended.error();

    // The account file goes whether or not either service sign-out failed.
    auth::remove_auth_file(state.data_path / auth::kAuthFileName);

    auto saved = update_app_config(state, log, [](home::Config& config) -> Status {
        // The first offline profile becomes the last one used. With none, last stays as it was.
        auto offline = std::ranges::find_if(config.profiles, [](const home::Profile& p) { return !p.online; });
        if (offline != config.profiles.end()) config.last = offline->name;
        return {};
    });
    // A failed config save wins over service errors and skips the account-changed event. Otherwise
    // a hosting error is reported before a friends error.
    if (!saved) return std::unexpected(saved.error());
    home::emit_account_changed(sink, std::nullopt);
    if (hosting_error) return std::unexpected(*hosting_error);
    if (friends_error) return std::unexpected(*friends_error);
    return {};
}

}  // namespace mv::launcher

#pragma once
// Fakes of the services the sign-in speaks to: Microsoft (live sign-in and identity platform), Xbox Live
// user authentication, XSTS, Minecraft services and the Mojang session server. Each one knows what a
// correct client sends (method, path, headers, the form or JSON body to the byte) and checks every
// request against it: a request that differs is answered 400 with the reason, and the reason is kept in
// `problems()`, so a test fails on a wrong request and not only on a wrong answer.
//
// cpp-httplib hands over headers sorted by name, so these fakes compare header values, not their order
// on the wire; the order is for a test that reads the raw request.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mv/fakes/server.hpp"

namespace mv::fakes {

struct Expected {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;  // name (any case) and exact value
    std::vector<std::string> absent;                           // headers that must not be sent
    std::optional<std::string> body;                           // byte-exact
};

class CheckedService {
public:
    explicit CheckedService(Scheme scheme = Scheme::Http);

    std::string base() const { return server_.base(); }
    FakeServer& server() { return server_; }
    const FakeServer& server() const { return server_; }

    // Every request to the method and path must match; the replies are given in order, the last one to
    // every later request. A later expectation for the same method and path replaces the earlier one.
    void expect(Expected expected, std::vector<Reply> replies);

    // One line per request that did not match what the service expects; empty when all were right.
    std::vector<std::string> problems() const;
    std::size_t count(std::string_view method, std::string_view path) const {
        return server_.requests(method, path).size();
    }

private:
    // Before the server: its handlers use them until the server has stopped.
    mutable std::mutex mutex_;
    std::vector<std::string> problems_;
    FakeServer server_;
};

// JSON string literal of a text (quotes, backslashes and control characters escaped).
std::string json_quote(std::string_view text);
// application/x-www-form-urlencoded text of one value, written independently of the client's encoder.
std::string form_value(std::string_view text);

enum class MicrosoftKind { Live, IdentityPlatform };

class FakeMicrosoftSignIn : public CheckedService {
public:
    FakeMicrosoftSignIn(MicrosoftKind kind, std::string client_id, Scheme scheme = Scheme::Http)
        : CheckedService(scheme), kind_(kind), client_id_(std::move(client_id)) {}

    std::string device_code_path() const;
    std::string token_path() const;
    std::string scope() const;

    void device_code(std::vector<Reply> replies);
    void device_token(std::string_view device_code, std::vector<Reply> replies);
    void refresh(std::string_view refresh_token, std::vector<Reply> replies);

    // A 200 device-code answer; a missing count is left out of the answer.
    static Reply code(std::string_view user_code, std::string_view device_code,
                      std::optional<std::uint64_t> interval = 5, std::optional<std::uint64_t> expires_in = 900);
    static Reply oauth_error(std::string_view error, std::optional<std::string_view> description = {},
                             int status = 400);
    static Reply pending() { return oauth_error("authorization_pending", "The user has not yet finished."); }
    static Reply slow_down() { return oauth_error("slow_down"); }
    static Reply declined() { return oauth_error("authorization_declined", "The user declined."); }
    static Reply expired() { return oauth_error("expired_token", "The code has expired."); }
    static Reply not_json(int status = 502) { return Reply::text("<html><body>Bad Gateway</body></html>", status); }
    static Reply token(std::string_view access_token, std::optional<std::string_view> refresh_token,
                       std::uint64_t expires_in = 3600);

private:
    MicrosoftKind kind_;
    std::string client_id_;
};

class FakeXboxUser : public CheckedService {
public:
    using CheckedService::CheckedService;
    void authenticate(std::string_view expected_ticket, std::vector<Reply> replies);
    static Reply token(std::string_view token, std::string_view uhs);
};

class FakeXsts : public CheckedService {
public:
    using CheckedService::CheckedService;
    void authorize(std::string_view expected_user_token, std::vector<Reply> replies);
    static Reply token(std::string_view token, std::optional<std::string_view> uhs);
    static Reply refused(std::uint64_t xerr);  // 401 with the code
    static Reply empty_401() { return Reply::empty(401); }
};

class FakeMinecraftServices : public CheckedService {
public:
    using CheckedService::CheckedService;
    void login_with_xbox(std::string_view uhs, std::string_view xsts_token, std::vector<Reply> replies);
    void profile(std::string_view access_token, std::vector<Reply> replies);
    static Reply login(std::string_view access_token, std::optional<std::uint64_t> expires_in = 86400);
    static Reply profile_answer(std::string_view id, std::string_view name);
    static Reply profile_not_found();
    static Reply error(int status, std::string body) { return Reply::json(std::move(body), status); }
};

class FakeSessionServer : public CheckedService {
public:
    using CheckedService::CheckedService;
    void join(std::string_view access_token, std::string_view uuid, std::string_view server_id,
              std::vector<Reply> replies);
    static Reply forbidden(std::string_view error_message);
};

}  // namespace mv::fakes

#pragma once
// An in-memory AuthTransport for the flow tests: answers come from a script, in order, and every request
// is recorded so that a test can check exactly what the flow sent.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "mv/auth/clock.hpp"
#include "mv/auth/transport.hpp"

namespace mv::auth::testing {

// The installation id the flow tests sign in with.
inline constexpr const char* kGuid = "c36a9fb6-4f2a-41ff-90bd-ae7cc92031eb";

struct Sent {
    std::string method;  // "FORM", "JSON" or "GET"
    std::string url;
    std::string body;  // the encoded form, or the JSON text
    std::optional<std::string> bearer;
};

class ScriptedTransport : public AuthTransport {
public:
    using Answer = AuthResult<AuthResponse>;

    ScriptedTransport() = default;
    explicit ScriptedTransport(AuthEndpoints endpoints) : AuthTransport(std::move(endpoints)) {}

    ScriptedTransport& answer(std::uint16_t status, std::string body) {
        script_.push_back(AuthResponse{status, std::move(body)});
        return *this;
    }
    ScriptedTransport& fail(AuthError error) {
        script_.push_back(std::unexpected(std::move(error)));
        return *this;
    }

    const std::vector<Sent>& sent() const { return sent_; }
    std::size_t left() const { return script_.size(); }

    // Runs after a request is recorded, before its answer is handed back.
    std::function<void(const Sent&)> on_request;

    Answer http_post_form(std::string_view url, const FormPairs& pairs) override {
        return next({"FORM", std::string(url), form_urlencode(pairs), std::nullopt});
    }
    Answer http_post_json(std::string_view url, std::string_view json,
                          std::optional<std::string_view> bearer) override {
        return next(
            {"JSON", std::string(url), std::string(json), bearer ? std::optional<std::string>(*bearer) : std::nullopt});
    }
    Answer http_get_json(std::string_view url, std::optional<std::string_view> bearer) override {
        return next({"GET", std::string(url), {}, bearer ? std::optional<std::string>(*bearer) : std::nullopt});
    }

private:
    Answer next(Sent sent) {
        sent_.push_back(std::move(sent));
        if (on_request) on_request(sent_.back());
        if (script_.empty()) {
            ADD_FAILURE() << "unscripted request: " << sent_.back().method << " " << sent_.back().url;
            return std::unexpected(AuthError::network("no scripted answer"));
        }
        Answer a = std::move(script_.front());
        script_.pop_front();
        return a;
    }

    std::deque<Answer> script_;
    std::vector<Sent> sent_;
};

// The four answers of a successful Xbox / XSTS / Minecraft chain.
inline void script_chain(ScriptedTransport& t, std::string_view profile_name = "Steve") {
    t.answer(200, R"({"Token":"user-token","DisplayClaims":{"xui":[{"uhs":"hash1"}]}})")
        .answer(200, R"({"Token":"xsts-token","DisplayClaims":{"xui":[{"uhs":"hash1"}]}})")
        .answer(200, R"({"access_token":"mc-token","expires_in":86400})")
        .answer(200, fmt::format(R"({{"id":"069a79f444e94726a5befca90e38aaf5","name":"{}"}})", profile_name));
}

// A clock that only moves when the flow waits, and remembers every wait.
struct FakeClock {
    std::uint64_t now = 1'700'000'000;
    bool before_1970 = false;
    std::vector<std::uint64_t> waits;
    std::function<void()> during_wait;

    WaitFn wait() {
        return [this](std::chrono::seconds d) {
            waits.push_back(static_cast<std::uint64_t>(d.count()));
            now += static_cast<std::uint64_t>(d.count());
            if (during_wait) during_wait();
        };
    }
    NowFn clock() {
        return [this]() -> std::optional<std::uint64_t> {
            if (before_1970) return std::nullopt;
            return now;
        };
    }
};

}  // namespace mv::auth::testing

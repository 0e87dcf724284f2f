#pragma once
// Microsoft sign-in through the OAuth 2.0 device authorization grant: a short code for the player, then
// polling until the player has approved it on any device.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mv/auth/auth_error.hpp"
#include "mv/auth/clock.hpp"
#include "mv/auth/transport.hpp"
#include "mv/auth/xbox_chain.hpp"
#include "mv/common/json.hpp"

namespace mv::auth {

struct DeviceCode {
    std::string user_code;
    std::string verification_uri;
    std::string device_code;
    std::string message;
    std::uint64_t expires_in = 900;
    std::uint64_t interval = 5;

    bool operator==(const DeviceCode&) const = default;
};

struct TokenResponse {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::uint64_t expires_in = 3600;

    bool operator==(const TokenResponse&) const = default;
};

// Set from another thread to abandon a sign-in; read without a lock between steps.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct SignInCallbacks {
    std::function<void(const DeviceCode&)> on_code;
    StatusFn on_status;
    CancelFlag cancel;  // may be empty: never cancelled
};

AuthResult<DeviceCode> request_device_code(AuthTransport& transport, std::string_view client_id);

// Polls the token endpoint until a decisive answer, expiry or cancellation. The cancel flag and the
// clock are looked at only at the start of each poll, never during a wait or a request.
AuthResult<TokenResponse> poll_device_token(AuthTransport& transport, std::string_view client_id,
                                            const DeviceCode& code, const std::atomic<bool>& cancel, const WaitFn& wait,
                                            const NowFn& now = system_now);

AuthResult<TokenResponse> parse_token_response(const Json& answer);

// The whole interactive sign-in; blocks until it has ended. The session's `account` holds the trimmed
// (or defaulted) client id, the Microsoft refresh token and the profile's name and id.
AuthResult<MinecraftSession> sign_in_interactive(AuthTransport& transport, std::string_view client_id,
                                                 const SignInCallbacks& callbacks, const SignInClock& clock = {});

}  // namespace mv::auth

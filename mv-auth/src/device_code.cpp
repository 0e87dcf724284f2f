/*
 * Runs the OAuth device-code sign-in. It asks Microsoft for a user code, then polls the token
 * endpoint until the user approves or declines, the caller cancels, or the code expires. The
 * access token then goes to xbox_minecraft_chain, and a StoredAccount is built from the result.
 * Each step normalizes the client id the same way, so microsoft_flavor picks the same endpoints
 * every time. Time comes in through NowFn and WaitFn.
 */
#include "mv/auth/device_code.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "mv/auth/answers.hpp"
#include "mv/auth/client_id.hpp"
#include "text.hpp"

namespace mv::auth {

namespace {

// Seconds added to the poll interval on each slow_down answer, so 5 becomes 10, then 15.
constexpr std::uint64_t kSlowDownStep = 5;

std::string text_member(const Json& object, std::string_view key, std::string_view fallback) {
    if (object.is_object()) {
        auto it = object.find(key);
        if (it != object.end() && it->is_string()) return it->get<std::string>();
    }
    return std::string(fallback);
}

std::chrono::seconds as_duration(std::uint64_t secs) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::seconds::rep>::max());
    // Clamps to the largest count that std::chrono::seconds holds, so a huge interval cannot wrap
    // into a negative duration.
    return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(std::min(secs, kMax)));
}

enum class PollVerdict { Pending, SlowDown, Finished };

// What a non-200 token answer means for the loop; `error` is set when it ends it.
PollVerdict classify_token_error(const Json& answer, std::optional<AuthError>& error) {
    if (!answer.is_object()) {
        error = AuthError::unexpected("?: ");
        return PollVerdict::Finished;
    }
    // A missing or non-string "error" becomes "?", which falls to the unexpected branch as "?: "
    // followed by the description.
    std::string code = text_member(answer, "error", "?");
    if (code == "authorization_pending") return PollVerdict::Pending;
    if (code == "slow_down") return PollVerdict::SlowDown;
    if (code == "access_denied" || code == "authorization_declined") {
        error = AuthError::declined();
    } else if (code == "expired_token" || code == "bad_verification_code") {
        error = AuthError::expired();
    } else {
        error = AuthError::unexpected(fmt::format("{}: {}", code, text_member(answer, "error_description", "")));
    }
    return PollVerdict::Finished;
}

}  // namespace

AuthResult<DeviceCode> request_device_code(AuthTransport& transport, std::string_view client_id) {
    std::string id = normalize_client_id(client_id);
    MicrosoftFlavor flavor = microsoft_flavor(id, transport.endpoints());
    FormPairs pairs{{"client_id", id}, {"scope", flavor.scope}};
    // Only the legacy Live endpoint also gets response_type=device_code.
    if (flavor.legacy) pairs.emplace_back("response_type", "device_code");

    AuthResponse answer = TRY(transport.http_post_form(flavor.device_code_url, pairs));
    // The body is parsed before the status is checked, so an error answer that is not JSON fails
    // here as an unexpected response rather than with its status.
    Json json = TRY(parse_json_body(answer.body));
    if (answer.status != 200) {
        return auth_fail(AuthError::unexpected(
            fmt::format("{}: {}", answer.status, text_member(json, "error_description", "unknown error"))));
    }
    DeviceCode code;
    code.user_code = TRY(required_string_field(json, "user_code"));
    code.verification_uri = TRY(required_string_field(json, "verification_uri"));
    code.device_code = TRY(required_string_field(json, "device_code"));
    code.message = text_member(json, "message", "");
    // When a value is absent or not a non-negative integer, the code expires after 900 seconds and
    // polls come 5 seconds apart.
    code.expires_in = optional_count(json, "expires_in", 900);
    code.interval = optional_count(json, "interval", 5);
    return code;
}

AuthResult<TokenResponse> parse_token_response(const Json& answer) {
    TokenResponse token;
    token.access_token = TRY(required_string_field(answer, "access_token"));
    if (auto it = answer.find("refresh_token"); it != answer.end() && it->is_string())
        token.refresh_token = it->get<std::string>();
    token.expires_in = optional_count(answer, "expires_in", 3600);
    return token;
}

AuthResult<TokenResponse> poll_device_token(AuthTransport& transport, std::string_view client_id,
                                            const DeviceCode& code, const std::atomic<bool>& cancel, const WaitFn& wait,
                                            const NowFn& now) {
    std::string id = normalize_client_id(client_id);
    MicrosoftFlavor flavor = microsoft_flavor(id, transport.endpoints());
    // A zero interval would poll with no pause, so it becomes one second.
    std::uint64_t interval = code.interval == 0 ? 1 : code.interval;
    // First now() plus expires_in, for example 1000 + 900 = 1900; saturating_add prevents
    // overflow, and with no clock reading the base is 0.
    std::uint64_t deadline = detail::saturating_add(now().value_or(0), code.expires_in);
    const FormPairs pairs{{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                          {"client_id", id},
                          {"device_code", code.device_code}};

    for (;;) {
        if (cancel.load()) return auth_fail(AuthError::cancelled());
        // Cancellation and expiry are checked before every request, including the first; a round
        // with no clock reading skips the expiry check.
        if (auto t = now(); t && *t > deadline) return auth_fail(AuthError::expired());

        AuthResponse answer = TRY(transport.http_post_form(flavor.token_url, pairs));
        Json json = TRY(parse_json_body(answer.body));
        if (answer.status == 200) return parse_token_response(json);

        std::optional<AuthError> error;
        switch (classify_token_error(json, error)) {
            case PollVerdict::Finished: return auth_fail(std::move(*error));
            case PollVerdict::SlowDown: interval = detail::saturating_add(interval, kSlowDownStep); break;
            case PollVerdict::Pending: break;
        }
        // The wait follows each pending or slow_down answer: 5 s at first, then 10 s for every
        // later round after one slow_down.
        wait(as_duration(interval));
    }
}

AuthResult<MinecraftSession> sign_in_interactive(AuthTransport& transport, std::string_view client_id,
                                                 const SignInCallbacks& callbacks, const SignInClock& clock) {
    static const std::atomic<bool> kNeverCancelled{false};
    // Without a caller flag, a static flag that stays false is used, so the later checks need no
    // null test.
    const std::atomic<bool>& cancel = callbacks.cancel ? *callbacks.cancel : kNeverCancelled;
    std::string id = normalize_client_id(client_id);

    DeviceCode code = TRY(request_device_code(transport, id));
    if (callbacks.on_code) callbacks.on_code(code);

    TokenResponse token = TRY(poll_device_token(transport, id, code, cancel, clock.wait, clock.now));
    // Cancellation is checked again after polling and after the chain, so a session obtained after
    // a cancel is dropped.
    if (cancel.load()) return auth_fail(AuthError::cancelled());

    // A missing on_status becomes a no-op, so the chain can report each step.
    StatusFn on_status = callbacks.on_status ? callbacks.on_status : [](const std::string&) {};
    // Only non-legacy ids pass true for the ticket prefix, which matches microsoft_flavor.
    MinecraftSession session =
        TRY(xbox_minecraft_chain(transport, token.access_token, !is_legacy_client_id(id), on_status, clock.now));
    if (cancel.load()) return auth_fail(AuthError::cancelled());

    // Checked only now so that a missing refresh token is reported once every service has answered.
    if (!token.refresh_token) return auth_fail(AuthError::unexpected("Microsoft did not return a refresh token"));

    session.account = StoredAccount{
        .client_id = id,
        .refresh_token = std::move(*token.refresh_token),
        .name = session.name,
        .uuid = session.uuid,
    };
    return session;
}

}  // namespace mv::auth

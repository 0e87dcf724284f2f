/*
 * Turns a Microsoft access token into a Minecraft session in four requests: Xbox Live user
 * authentication, XSTS authorization for Minecraft, the Minecraft login, then the Java profile.
 * Each step posts or gets JSON through the transport, checks the HTTP status and reads the fields
 * the next step needs; TRY returns the first transport, parse or missing-field error as it is. The
 * optional status callback receives a progress text before each step. The session's expiry is the
 * clock's reading after the profile arrives plus the login's announced lifetime.
 */
#include "mv/auth/xbox_chain.hpp"

#include <optional>

#include <fmt/format.h>

#include "hosts.hpp"
#include "mv/auth/answers.hpp"
#include "mv/common/json.hpp"
#include "mv/common/utf8.hpp"
#include "text.hpp"

namespace mv::auth {

namespace {

// Lifetime used when the login answer has no valid expires_in count; it is added to now()'s
// reading, so it shares that unit.
constexpr std::uint64_t kDefaultMinecraftLifetime = 86400;

// DisplayClaims.xui[0].uhs when every level is there and the hash is a text.
std::optional<std::string> user_hash(const Json& answer) {
    if (!answer.is_object()) return std::nullopt;
    auto claims = answer.find("DisplayClaims");
    if (claims == answer.end() || !claims->is_object()) return std::nullopt;
    auto xui = claims->find("xui");
    if (xui == claims->end() || !xui->is_array() || xui->empty()) return std::nullopt;
    const Json& first = xui->front();
    if (!first.is_object()) return std::nullopt;
    auto uhs = first.find("uhs");
    if (uhs == first.end() || !uhs->is_string()) return std::nullopt;
    return uhs->get<std::string>();
}

// An absent XErr, or one that is not a non-negative integer, gives 0, which has no case of its own
// and gets the generic text.
std::uint64_t xerr_code(const Json& answer) { return optional_count(answer, "XErr", 0); }

}  // namespace

// Codes without a case still show their number, so an unlisted refusal can be told apart.
std::string xsts_error_text(std::uint64_t xerr) {
    switch (xerr) {
        case 2148916233:
            return fmt::format("This Microsoft account has no Xbox profile. Create one at {} and try again.",
                               detail::kXboxSite);
        case 2148916235: return "Xbox Live is unavailable in your region.";
        case 2148916236:
        case 2148916237: return "Xbox requires age verification for this account.";
        case 2148916238: return "This child account needs a Microsoft family to play online.";
        default: return fmt::format("Xbox Live rejected sign-in (code {}).", xerr);
    }
}

AuthResult<MinecraftSession> xbox_minecraft_chain(AuthTransport& transport, std::string_view ms_access_token,
                                                  bool ticket_needs_d_prefix, const StatusFn& on_status,
                                                  const NowFn& now) {
    const AuthEndpoints& ep = transport.endpoints();
    auto status = [&](const char* text) {
        if (on_status) on_status(text);
    };

    status("Microsoft approved. Signing in to Xbox Live\u2026");
    // Adds the prefix only when the flavor asks for it and the token lacks it, so "abc" becomes
    // "d=abc" while "d=abc" is sent unchanged.
    std::string ticket = ticket_needs_d_prefix && !ms_access_token.starts_with("d=")
                             ? fmt::format("d={}", ms_access_token)
                             : std::string(ms_access_token);

    Json user_request = {
        {"Properties", {{"AuthMethod", "RPS"}, {"SiteName", detail::kXblUserHost}, {"RpsTicket", ticket}}},
        {"RelyingParty", detail::kXblRelyingParty},
        {"TokenType", "JWT"},
    };
    AuthResponse user_answer =
        TRY(transport.http_post_json(ep.xbl_user + "/user/authenticate", to_compact_json(user_request), std::nullopt));
    // The status is checked before parsing, so a non-JSON error page reports the HTTP code and not
    // a parse failure.
    if (user_answer.status != 200)
        return auth_fail(AuthError::message(fmt::format("Xbox Live: HTTP {}", user_answer.status)));
    Json user_json = TRY(parse_json_body(user_answer.body));
    std::string user_token = TRY(required_string_field(user_json, "Token"));
    std::optional<std::string> uhs = user_hash(user_json);
    if (!uhs) return auth_fail(AuthError::unexpected("missing Xbox user hash"));

    status("Authorizing Minecraft with Xbox\u2026");
    Json xsts_request = {
        {"Properties", {{"SandboxId", "RETAIL"}, {"UserTokens", Json::array({user_token})}}},
        {"RelyingParty", detail::kMinecraftRelyingParty},
        {"TokenType", "JWT"},
    };
    AuthResponse xsts_answer =
        TRY(transport.http_post_json(ep.xbl_xsts + "/xsts/authorize", to_compact_json(xsts_request), std::nullopt));
    // Unlike the other steps, the body is parsed before the status is checked, because a refusal
    // carries its reason in XErr; a refusal whose body is not JSON therefore fails as a parse
    // error.
    Json xsts_json = TRY(parse_json_body(xsts_answer.body));
    if (xsts_answer.status != 200) return auth_fail(AuthError::message(xsts_error_text(xerr_code(xsts_json))));
    std::string xsts_token = TRY(required_string_field(xsts_json, "Token"));
    // Prefers the hash the XSTS answer reports and keeps the user-step hash only when XSTS gives
    // none.
    if (auto xsts_uhs = user_hash(xsts_json)) uhs = std::move(xsts_uhs);

    status("Creating your Minecraft session\u2026");
    // Builds "XBL3.0 x=<user hash>;<XSTS token>".
    Json login_request = {{"identityToken", fmt::format("XBL3.0 x={};{}", *uhs, xsts_token)}};
    AuthResponse login_answer = TRY(transport.http_post_json(ep.mc_services + "/authentication/login_with_xbox",
                                                             to_compact_json(login_request), std::nullopt));
    if (login_answer.status == 403) return auth_fail(AuthError::registration_rejected());
    if (login_answer.status != 200) {
        return auth_fail(AuthError::unexpected(fmt::format("login_with_xbox: HTTP {} {}", login_answer.status,
                                                           mv::utf8::truncate(login_answer.body, 120))));
    }
    Json login_json = TRY(parse_json_body(login_answer.body));
    MinecraftSession session;
    session.access_token = TRY(required_string_field(login_json, "access_token"));
    // Read before the profile request, so a lifetime is known even when expires_in is missing or
    // not a non-negative integer.
    std::uint64_t lifetime = optional_count(login_json, "expires_in", kDefaultMinecraftLifetime);

    status("Checking your Minecraft Java profile\u2026");
    AuthResponse profile_answer =
        TRY(transport.http_get_json(ep.mc_services + "/minecraft/profile", session.access_token));
    if (profile_answer.status == 404) return auth_fail(AuthError::not_owned());
    if (profile_answer.status != 200)
        return auth_fail(AuthError::unexpected(fmt::format("Minecraft profile: HTTP {}", profile_answer.status)));
    Json profile_json = TRY(parse_json_body(profile_answer.body));
    // A clock that gives no reading counts as 0, leaving the expiry equal to the bare lifetime.
    std::uint64_t fetched_at = now().value_or(0);
    session.uuid = TRY(required_string_field(profile_json, "id"));
    session.name = TRY(required_string_field(profile_json, "name"));
    // Saturates, so an enormous expires_in gives the largest value instead of wrapping into an
    // expiry in the past.
    session.expires_at = detail::saturating_add(fetched_at, lifetime);
    return session;
}

}  // namespace mv::auth

/*
 * Renews a stored sign-in. The saved refresh token buys a new Microsoft access token, and
 * xbox_minecraft_chain turns that token into a Minecraft session whose account carries the newest
 * refresh token. join_session tells the Minecraft session service that this session's profile
 * joins a server.
 */
#include "mv/auth/refresh.hpp"

#include <fmt/format.h>

#include "mv/auth/answers.hpp"
#include "mv/auth/client_id.hpp"
#include "mv/common/json.hpp"

namespace mv::auth {

AuthResult<TokenResponse> refresh_microsoft_token(AuthTransport& transport, std::string_view client_id,
                                                  std::string_view refresh_token) {
    std::string id = normalize_client_id(client_id);
    MicrosoftFlavor flavor = microsoft_flavor(id, transport.endpoints());
    const FormPairs pairs{{"grant_type", "refresh_token"},
                          {"client_id", id},
                          {"refresh_token", std::string(refresh_token)},
                          {"scope", flavor.scope}};
    AuthResponse answer = TRY(transport.http_post_form(flavor.token_url, pairs));
    Json json = TRY(parse_json_body(answer.body));
    if (answer.status == 200) return parse_token_response(json);

    std::string detail = "error";
    // Without a string description the message reads "Session refresh failed: error".
    if (auto it = json.find("error_description"); json.is_object() && it != json.end() && it->is_string())
        detail = it->get<std::string>();
    return auth_fail(AuthError::unexpected(fmt::format("Session refresh failed: {}", detail)));
}

AuthResult<MinecraftSession> refresh_session(AuthTransport& transport, const StoredAccount& account, const NowFn& now) {
    TokenResponse token = TRY(refresh_microsoft_token(transport, account.client_id, account.refresh_token));
    MinecraftSession session =
        TRY(xbox_minecraft_chain(transport, token.access_token, !is_legacy_client_id(account.client_id), {}, now));
    session.account = StoredAccount{
        .client_id = account.client_id,  // kept as stored, untrimmed
        .refresh_token = token.refresh_token ? std::move(*token.refresh_token) : std::string(account.refresh_token),
        .name = session.name,
        .uuid = session.uuid,
    };
    return session;
}

AuthStatus join_session(AuthTransport& transport, const MinecraftSession& session, std::string_view server_id) {
    Json body = {
        {"accessToken", session.access_token},
        {"selectedProfile", session.uuid},
        {"serverId", server_id},
    };
    AuthResponse answer = TRY(transport.http_post_json(transport.endpoints().mc_session + "/session/minecraft/join",
                                                       to_compact_json(body), std::nullopt));
    // Both 200 and 204 count as joined; any other status becomes an error using the body's
    // errorMessage or error text, or else "HTTP <status>".
    if (answer.status == 200 || answer.status == 204) return {};
    return auth_fail(AuthError::unexpected(
        fmt::format("Joining the session failed: {}", minecraft_error_detail(answer.status, answer.body))));
}

}  // namespace mv::auth

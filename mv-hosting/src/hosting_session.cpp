/*
 * Builds the hosting context and runs the session exchange and the sign-out. The exchange gets a
 * fresh Minecraft session through the shared refresher, posts its access token together with the
 * dashboard cookie, stores the returned session token in the holder and returns the rest of the
 * answer. Sign-out is split in two: take_hosting_token empties the holder under its lock, and
 * revoke_hosting_token then tells the service without holding it.
 */
#include "mv/hosting/hosting_session.hpp"

#include <memory>

#include "mv/auth/account_file.hpp"
#include "mv/auth/http_transport.hpp"
#include "mv/http/get.hpp"
#include "mv/auth/refresh.hpp"
#include "mv/common/services.hpp"
#include "mv/http/session_token.hpp"

namespace mv::hosting {

HostingContext hosting_context_for(const ServiceBases& bases, const std::filesystem::path& ca_file) {
    HostingContext context;
    context.api.web_base = bases.base(Service::Hosting);
    context.api.ca_file = ca_file;
    // The renewer captures the endpoints and the CA file by value and builds a new agent on each
    // renewal, so it keeps no client between calls.
    context.renew = [endpoints = auth::AuthEndpoints::from_bases(bases), ca_file](const auth::StoredAccount& account) {
        const auto agent = http::new_agent(ca_file);
        auth::HttpAuthTransport transport(*agent, endpoints);
        return auth::refresh_session(transport, account);
    };
    return context;
}

HostingResult hosting_exchange_blocking(const HostingExchange& connect, std::string cookie) {
    const HostingApi& api = connect.context.api;
    // A context without a renewer cannot refresh, so the exchange stops before touching the
    // account file.
    if (!connect.context.renew) return fail_code(kMicrosoftLoginRequired);
    auto fresh = connect.context.sessions->session(auth::auth_file_path(connect.data_path), connect.protector,
                                                   connect.context.renew);
    if (!fresh) return fail_code(kMicrosoftLoginRequired);
    // A renewed session whose save failed stops here, before the service sees its access token.
    if (!fresh->stored) return fail_code(http::kAccountSaveFailed);

    HostingCall call{.method = http::Method::Post,
                     .path = "session",
                     .token = std::nullopt,
                     .cookie = std::move(cookie),
                     .body = to_compact_json(Json{{"minecraftAccessToken", fresh->session.access_token}})};
    // Without any answer the error is HOSTING_LOGIN_FAILED; an answer with an error status keeps
    // its mapped code.
    Json answer = TRY(send_hosting_call(api, call, kHostingLoginFailed));

    if (!answer.is_object()) return fail_code(kHostingInvalidSession);
    auto token = answer.find("sessionToken");
    if (token == answer.end() || !token->is_string()) return fail_code(kHostingInvalidSession);
    {
        auto guard = TRY(connect.session.lock());
        *guard = token->get<std::string>();
    }
    // Comes after the copy above, because `token` is an iterator into `answer`.
    http::take_session_token(answer);
    return answer;
}

Result<std::optional<std::string>> take_hosting_token(HostingSession& session) {
    auto guard = TRY(session.lock());
    // Leaves the holder empty either way; when it held no token, the result is an empty optional.
    return std::exchange(*guard, std::nullopt);
}

Status revoke_hosting_token(const HostingApi& api, std::string token) {
    HostingCall call{.method = http::Method::Delete,
                     .path = "session",
                     .token = std::move(token),
                     .cookie = std::nullopt,
                     .body = std::nullopt,
                     .limit = kHostingLogoutLimit};
    // Only the error matters here; the answer's value is dropped.
    TRY(send_hosting_call(api, call, kHostingLogoutFailed));
    return {};
}

}  // namespace mv::hosting

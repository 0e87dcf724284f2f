/*
 * Connects the launcher to the hosting service and manages the resulting session token.
 * hosting_connect_blocking opens the hosting window and reads the dashboard cookie from it. It
 * then renews the stored Microsoft account through the renew callback that hosting_context_for
 * built, and saves the renewed account. Finally it exchanges the Minecraft access token and the
 * cookie for a session token, which it stores in the shared HostingSession. take_hosting_token
 * empties that slot, and revoke_hosting_token deletes the session on the server.
 */
#include "mv/launcher/hosting/hosting_session.hpp"

#include "mv/auth/account_file.hpp"
#include "mv/auth/http_transport.hpp"
#include "mv/http/get.hpp"
#include "mv/auth/refresh.hpp"
#include "mv/common/services.hpp"
#include "mv/launcher/hosting/hosting_window.hpp"
#include "mv/launcher/session_token.hpp"

namespace mv::launcher {

HostingContext hosting_context_for(const ServiceBases& bases, const std::filesystem::path& ca_file) {
    HostingContext context;
    context.api.web_base = bases.base(Service::Hosting);
    context.api.ca_file = ca_file;
    // The callback captures the endpoints and CA file by value and creates a fresh HTTP agent on
    // every call.
    context.renew = [endpoints = auth::AuthEndpoints::from_bases(bases), ca_file](const auth::StoredAccount& account) {
        const auto agent = http::new_agent(ca_file);
        auth::HttpAuthTransport transport(*agent, endpoints);
        return auth::refresh_session(transport, account);
    };
    return context;
}

HostingResult hosting_connect_blocking(const HostingConnect& connect) {
    const HostingApi& api = connect.context.api;
    // The window must be open before its cookies can be read.
    if (auto window = open_hosting_window(connect.windows, api, connect.data_path, false); !window)
        return std::unexpected(std::move(window).error());

    auto cookies = connect.windows.window_cookies(kHostingWindowLabel, api.dashboard_url());
    if (!cookies) {
        // No answer from the window maps to a task failure. Any other cookie error maps to a
        // cookie-access failure.
        if (cookies.error().kind == webview::CookieFailure::NoAnswer) return fail_code(kHostingTaskFailed);
        return fail_code(kHostingCookieAccess);
    }
    std::optional<std::string> cookie;
    for (auto& c : *cookies) {
        if (c.name == kDashboardCookie) {
            cookie = std::move(c.value);
            break;
        }
    }
    // A missing dashboard cookie means there is no hosting sign-in in that window.
    if (!cookie) return fail_code(kHostingLoginRequired);

    const auto auth_path = auth::auth_file_path(connect.data_path);
    const auto account = auth::load_auth_file(auth_path, connect.protector);
    if (!account) return fail_code(kMicrosoftLoginRequired);
    // A context without a renew callback is treated the same as a missing account.
    if (!connect.context.renew) return fail_code(kMicrosoftLoginRequired);
    auto minecraft = connect.context.renew(*account);
    if (!minecraft) return fail_code(kMicrosoftLoginRequired);
    // The renewed account is written back before the hosting call, so it is kept even if that call
    // fails.
    if (!auth::save_auth_file(auth_path, minecraft->account, connect.protector)) return fail_code(kAccountSaveFailed);

    HostingCall call{.method = http::Method::Post,
                     .path = "session",
                     .token = std::nullopt,
                     .cookie = std::move(cookie),
                     .body = to_compact_json(Json{{"minecraftAccessToken", minecraft->access_token}})};
    Json answer = TRY(send_hosting_call(api, call, kHostingLoginFailed));

    if (!answer.is_object()) return fail_code(kHostingInvalidSession);
    auto token = answer.find("sessionToken");
    if (token == answer.end() || !token->is_string()) return fail_code(kHostingInvalidSession);
    {
        // The lock is held only while the token is stored.
        auto guard = TRY(connect.session.lock());
        *guard = token->get<std::string>();
    }
    // take_session_token is applied to the answer after the token is stored, and that answer is
    // what the caller receives.
    take_session_token(answer);
    return answer;
}

Result<std::optional<std::string>> take_hosting_token(HostingSession& session) {
    auto guard = TRY(session.lock());
    // Leaves the slot empty, so a second call returns none.
    return std::exchange(*guard, std::nullopt);
}

Status revoke_hosting_token(const HostingApi& api, std::string token) {
    HostingCall call{.method = http::Method::Delete,
                     .path = "session",
                     .token = std::move(token),
                     .cookie = std::nullopt,
                     .body = std::nullopt,
                     .limit = kHostingLogoutLimit};
    TRY(send_hosting_call(api, call, kHostingLogoutFailed));
    return {};
}

}  // namespace mv::launcher

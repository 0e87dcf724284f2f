#pragma once
// The launcher's own hosting session: the dashboard's session cookie (the player signed in to the
// dashboard in the hosting window) and a fresh Minecraft access token (the player owns the account) are
// exchanged for a session token that only the native side ever holds.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mv/auth/auth_error.hpp"
#include "mv/auth/session_refresher.hpp"
#include "mv/auth/stored_account.hpp"
#include "mv/auth/xbox_chain.hpp"
#include "mv/common/services.hpp"
#include "mv/http/session_token.hpp"
#include "mv/hosting/hosting_api.hpp"
#include "mv/hosting/session_holder.hpp"
#include "mv/platform/data_protection.hpp"

namespace mv::hosting {

inline constexpr std::string_view kDashboardCookie = "orbenna_session";
inline constexpr std::string_view kHostingCookieAccess = "HOSTING_COOKIE_ACCESS";
inline constexpr std::string_view kMicrosoftLoginRequired = "MICROSOFT_LOGIN_REQUIRED";
inline constexpr std::string_view kHostingInvalidSession = "HOSTING_INVALID_SESSION";

// Renews the Microsoft sign-in of a stored account into a Minecraft session whose `account` carries the
// new refresh token.
using RenewSignIn = std::function<auth::AuthResult<auth::MinecraftSession>(const auth::StoredAccount&)>;

// The hosting part's outside connections, built once by the composition root (or by a test) and
// registered as managed state.
struct HostingContext {
    HostingApi api;
    RenewSignIn renew;
    // The launcher's one refresher of the stored account (the composition root hands the same one to
    // every feature); it runs `renew` when no other caller's refresh can serve.
    std::shared_ptr<auth::SessionRefresher> sessions = std::make_shared<auth::SessionRefresher>();
};

// The maker's web host on the launcher's effective base, and the sign-in's own refresh on a new client
// of the sign-in services there.
HostingContext hosting_context_for(const ServiceBases& bases, const std::filesystem::path& ca_file);

// What the exchange reaches once the dashboard's session cookie is read.
struct HostingExchange {
    const HostingContext& context;
    std::filesystem::path data_path;  // holds auth.json
    platform::DataProtector& protector;
    HostingSession& session;
};

// The steps after the cookie, in order: the stored account, its renewal and save, the session request,
// the stored token. The answer is the service's object without "sessionToken". No lock is held across
// the file or network steps.
HostingResult hosting_exchange_blocking(const HostingExchange& exchange, std::string cookie);

// The first steps of the account sign-out: the token is taken out (none left behind) before anything
// else, so the player is signed out locally whatever happens next. Poisoned lock: "HOSTING_LOCK".
Result<std::optional<std::string>> take_hosting_token(HostingSession& session);
// Ends the taken session at the service: DELETE session with the token, 10 seconds, no redirects.
// Errors: "HOSTING_LOGOUT_FAILED" without an answer, else those of `map_hosting_error`.
Status revoke_hosting_token(const HostingApi& api, std::string token);

}  // namespace mv::hosting

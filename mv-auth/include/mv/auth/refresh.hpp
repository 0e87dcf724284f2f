#pragma once
// A fresh Minecraft session from a stored account, and the join of a server's session.

#include <string>
#include <string_view>

#include "mv/auth/auth_error.hpp"
#include "mv/auth/clock.hpp"
#include "mv/auth/device_code.hpp"
#include "mv/auth/stored_account.hpp"
#include "mv/auth/transport.hpp"
#include "mv/auth/xbox_chain.hpp"

namespace mv::auth {

AuthResult<TokenResponse> refresh_microsoft_token(AuthTransport& transport, std::string_view client_id,
                                                  std::string_view refresh_token);

// Five requests every time, nothing cached. The caller must store the returned account: it may carry a
// new refresh token that replaces the stored one.
AuthResult<MinecraftSession> refresh_session(AuthTransport& transport, const StoredAccount& account,
                                             const NowFn& now = system_now);

// Tells the session server that the player joins the server with this id; 200 and 204 are success.
AuthStatus join_session(AuthTransport& transport, const MinecraftSession& session, std::string_view server_id);

}  // namespace mv::auth

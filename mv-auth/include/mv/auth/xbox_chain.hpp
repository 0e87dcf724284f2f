#pragma once
// From a Microsoft access token to a Minecraft session: Xbox Live user token, XSTS token, Minecraft
// services login with Xbox, then the Minecraft profile.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "mv/auth/auth_error.hpp"
#include "mv/auth/clock.hpp"
#include "mv/auth/stored_account.hpp"
#include "mv/auth/transport.hpp"

namespace mv::auth {

struct MinecraftSession {
    std::string access_token;  // Minecraft services bearer; never stored
    std::string uuid;          // the profile's "id" as given
    std::string name;
    std::uint64_t expires_at = 0;  // seconds since 1970
    StoredAccount account;         // filled by the sign-in or the refresh, not by the chain

    bool operator==(const MinecraftSession&) const = default;
};

using StatusFn = std::function<void(const std::string&)>;

// Runs the four requests strictly in order; the first failure ends the chain. Fills all but `account`.
// `on_status` gets each progress text before its request is sent.
AuthResult<MinecraftSession> xbox_minecraft_chain(AuthTransport& transport, std::string_view ms_access_token,
                                                  bool ticket_needs_d_prefix, const StatusFn& on_status,
                                                  const NowFn& now = system_now);

// The sentence for an XSTS refusal code (XErr).
std::string xsts_error_text(std::uint64_t xerr);

}  // namespace mv::auth

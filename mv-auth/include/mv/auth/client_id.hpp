#pragma once
// The Microsoft OAuth client id decides which Microsoft sign-in service is asked: the built-in legacy id
// speaks to the Microsoft account (live) service, every other id to the identity platform.

#include <string>
#include <string_view>

#include "mv/auth/transport.hpp"

namespace mv::auth {

inline constexpr std::string_view kDefaultClientId = "16851121210d3779";

// Trimmed of white space at both ends; empty becomes the built-in default.
std::string normalize_client_id(std::string_view client_id);

// Legacy: after trimming exactly 16 hexadecimal digits (either case). An empty id is the default, legacy.
bool is_legacy_client_id(std::string_view client_id);

// Where and how a client id of either kind asks Microsoft.
struct MicrosoftFlavor {
    bool legacy = true;
    std::string device_code_url;
    std::string token_url;
    std::string scope;
    bool ticket_needs_d_prefix = false;  // the Xbox ticket is "d={token}" for identity-platform ids
};

MicrosoftFlavor microsoft_flavor(std::string_view client_id, const AuthEndpoints& endpoints);

}  // namespace mv::auth

/*
 * Chooses the client id for Microsoft sign-in and, from its form, either the older Live endpoints
 * or the v2.0 consumer endpoints, together with the scope and the ticket_needs_d_prefix flag that
 * the Xbox chain is given.
 */
#include "mv/auth/client_id.hpp"

#include "hosts.hpp"
#include "mv/common/utf8.hpp"

namespace mv::auth {

std::string normalize_client_id(std::string_view client_id) {
    auto trimmed = mv::utf8::trim(client_id);
    // A blank or whitespace-only id falls back to kDefaultClientId; any other id is used trimmed,
    // so "  abc " becomes "abc".
    return std::string(trimmed.empty() ? kDefaultClientId : trimmed);
}

bool is_legacy_client_id(std::string_view client_id) {
    auto id = normalize_client_id(client_id);
    // Exactly 16 hex digits, in either case, after trimming mark a legacy id: "0123456789abcdef"
    // is legacy, while a 36-character id with dashes is not.
    if (id.size() != 16) return false;
    for (char c : id) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

MicrosoftFlavor microsoft_flavor(std::string_view client_id, const AuthEndpoints& endpoints) {
    if (is_legacy_client_id(client_id)) {
        return {
            .legacy = true,
            .device_code_url = endpoints.ms_live + "/oauth20_connect.srf",
            .token_url = endpoints.ms_live + "/oauth20_token.srf",
            .scope = std::string("service::") + std::string(detail::kXblUserHost) + "::MBI_SSL",
            .ticket_needs_d_prefix = false,
        };
    }
    return {
        .legacy = false,
        .device_code_url = endpoints.ms_login + "/consumers/oauth2/v2.0/devicecode",
        .token_url = endpoints.ms_login + "/consumers/oauth2/v2.0/token",
        .scope = "XboxLive.signin offline_access",
        .ticket_needs_d_prefix = true,
    };
}

}  // namespace mv::auth

#pragma once
// The player's Minecraft profile on the Minecraft services host: reading it (with the skins it lists)
// and uploading a skin to it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mv/auth/auth_error.hpp"
#include "mv/auth/transport.hpp"
#include "mv/auth/xbox_chain.hpp"
#include "mv/http/client.hpp"
#include "mv/common/json.hpp"

namespace mv::skins {

struct ProfileSkin {
    std::string id;
    std::string state;
    std::string url;
    std::string variant;

    bool operator==(const ProfileSkin&) const = default;
};

struct PlayerProfile {
    std::string id;
    std::string name;
    std::vector<ProfileSkin> skins;

    bool operator==(const PlayerProfile&) const = default;
};

// A body that is no JSON is Unexpected "profile: {reader's message}"; missing or mistyped members are
// empty.
auth::AuthResult<PlayerProfile> parse_profile(std::string_view body);
std::vector<ProfileSkin> parse_profile_skins(const Json& skins);

auth::AuthResult<PlayerProfile> fetch_profile(auth::AuthTransport& transport, const auth::MinecraftSession& session);

// "----marvolt" and the time in nanoseconds since 1970 in lower-case hex.
std::string upload_boundary(std::uint64_t unix_nanos);
std::uint64_t unix_nanos_now();
// The multipart body: the "variant" part, then the "file" part named "skin.png" with the PNG.
std::string upload_body(std::string_view boundary, std::string_view png, bool slim);

auth::AuthResult<PlayerProfile> upload_skin(const http::Agent& agent, std::string_view services_base,
                                            const auth::MinecraftSession& session, std::string_view png, bool slim);

}  // namespace mv::skins

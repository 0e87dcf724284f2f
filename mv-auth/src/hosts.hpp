#pragma once
// Host names that the services expect inside request bodies. They name the production services even when
// a request goes to a local fake: the fake checks them like the real service would.

#include <string_view>

namespace mv::auth::detail {

inline constexpr std::string_view kXblUserHost = "user.auth.xboxlive.com";
inline constexpr std::string_view kXblRelyingParty = "http://auth.xboxlive.com";
inline constexpr std::string_view kMinecraftRelyingParty = "rp://api.minecraftservices.com/";
inline constexpr std::string_view kXboxSite = "xbox.com";

}  // namespace mv::auth::detail

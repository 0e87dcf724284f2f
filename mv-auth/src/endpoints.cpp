#include "mv/auth/transport.hpp"

namespace mv::auth {

AuthEndpoints AuthEndpoints::production() {
    return {
        .ms_live = "https://login.live.com",
        .ms_login = "https://login.microsoftonline.com",
        .xbl_user = "https://user.auth.xboxlive.com",
        .xbl_xsts = "https://xsts.auth.xboxlive.com",
        .mc_services = "https://api.minecraftservices.com",
        .mc_session = "https://sessionserver.mojang.com",
    };
}

}  // namespace mv::auth

#include "mv/common/services.hpp"
#include "mv/auth/transport.hpp"

namespace mv::auth {

AuthEndpoints AuthEndpoints::production() {
    auto base = [](Service s) { return std::string(service_info(s).base); };
    return {
        .ms_live = base(Service::MsLive),
        .ms_login = base(Service::MsLogin),
        .xbl_user = base(Service::XblUser),
        .xbl_xsts = base(Service::XblXsts),
        .mc_services = base(Service::McServices),
        .mc_session = base(Service::McSession),
    };
}

AuthEndpoints AuthEndpoints::from_environment(std::vector<std::string>* warnings) {
    auto base = [warnings](Service s) {
        EffectiveBase b = service_base(s);
        if (b.warning && warnings) warnings->push_back(std::move(*b.warning));
        return std::move(b.base);
    };
    return {
        .ms_live = base(Service::MsLive),
        .ms_login = base(Service::MsLogin),
        .xbl_user = base(Service::XblUser),
        .xbl_xsts = base(Service::XblXsts),
        .mc_services = base(Service::McServices),
        .mc_session = base(Service::McSession),
    };
}

}  // namespace mv::auth

/*
 * Builds the service base URLs that the auth requests go to. production() takes each fixed base
 * from service_info, and from_bases() takes them from a caller-given ServiceBases. Both fill the
 * same six fields from the same Service values.
 */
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

AuthEndpoints AuthEndpoints::from_bases(const ServiceBases& bases) {
    return {
        .ms_live = bases.base(Service::MsLive),
        .ms_login = bases.base(Service::MsLogin),
        .xbl_user = bases.base(Service::XblUser),
        .xbl_xsts = bases.base(Service::XblXsts),
        .mc_services = bases.base(Service::McServices),
        .mc_session = bases.base(Service::McSession),
    };
}

}  // namespace mv::auth

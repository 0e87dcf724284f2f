/*
 * Builds the sign-in's service endpoints and runs the interactive sign-in over HTTP. Each endpoint
 * comes from its service's environment variable through effective_base, unless the setup brings
 * its own; run_sign_in then joins an HTTP agent, the transport and the setup's clock.
 */
#include "mv/launcher/login/sign_in_setup.hpp"

#include "mv/auth/http_transport.hpp"
#include "mv/common/services.hpp"

namespace mv::launcher {

auth::AuthEndpoints auth_endpoints_from_env(const platform::EnvReader& env, std::vector<std::string>* warnings) {
    auto base = [&](Service service) {
        auto value = env(service_env_name(service));
        // An unset variable goes on as nullopt, so effective_base can tell it apart from a
        // variable that is set but empty.
        auto effective = effective_base(service, value ? std::optional<std::string_view>(*value) : std::nullopt);
        if (effective.warning && warnings) warnings->push_back(*effective.warning);
        return effective.base;
    };
    return auth::AuthEndpoints{
        .ms_live = base(Service::MsLive),
        .ms_login = base(Service::MsLogin),
        .xbl_user = base(Service::XblUser),
        .xbl_xsts = base(Service::XblXsts),
        .mc_services = base(Service::McServices),
        .mc_session = base(Service::McSession),
    };
}

auth::AuthResult<auth::MinecraftSession> run_sign_in(const SignInSetup& setup, const platform::EnvReader& env,
                                                     std::string_view client_id,
                                                     const auth::SignInCallbacks& callbacks) {
    auto agent = auth::new_http_agent(setup.ca_file);
    // The agent stays alive until the sign-in returns, for as long as the transport sends through
    // it.
    auth::HttpAuthTransport transport(*agent, setup.endpoints ? *setup.endpoints : auth_endpoints_from_env(env));
    return auth::sign_in_interactive(transport, client_id, callbacks, setup.clock);
}

}  // namespace mv::launcher

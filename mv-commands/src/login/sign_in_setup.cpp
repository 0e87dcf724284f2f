/*
 * Builds the sign-in setup from the configured service bases, and runs one interactive sign-in
 * with it. from_bases keeps the auth endpoints and the CA file, and collects the refusal warning,
 * if any, for each of the six listed services. run_sign_in makes a new HTTP agent from the CA file
 * on every call and signs in through a transport built on it.
 */
#include "mv/commands/login/sign_in_setup.hpp"

#include "mv/auth/http_transport.hpp"
#include "mv/http/get.hpp"

namespace mv::commands {

SignInSetup SignInSetup::from_bases(const ServiceBases& bases, std::filesystem::path ca_file) {
    SignInSetup setup;
    setup.endpoints = auth::AuthEndpoints::from_bases(bases);
    setup.ca_file = std::move(ca_file);
    for (Service s : {Service::MsLive, Service::MsLogin, Service::XblUser, Service::XblXsts, Service::McServices,
                      Service::McSession})
        if (const auto& refused = bases.warning(s)) setup.refused_overrides.push_back(*refused);
    return setup;
}

auth::AuthResult<auth::MinecraftSession> run_sign_in(const SignInSetup& setup, std::string_view client_id,
                                                     const auth::SignInCallbacks& callbacks) {
    // The agent is local to this call and is declared before the transport that uses it, so it
    // outlives that transport.
    auto agent = http::new_agent(setup.ca_file);
    auth::HttpAuthTransport transport(*agent, setup.endpoints);
    return auth::sign_in_interactive(transport, client_id, callbacks, setup.clock);
}

}  // namespace mv::commands

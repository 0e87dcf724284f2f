#pragma once
// How a sign-in reaches Microsoft, Xbox Live and Minecraft: the service addresses the composition root
// decided at start (production, or loopback fakes), the trust for https fakes, and the clock the polling
// waits on. The windowed sign-in and the console's share it, so both run exactly the same flow.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mv/auth/clock.hpp"
#include "mv/auth/device_code.hpp"
#include "mv/auth/session_refresher.hpp"
#include "mv/auth/transport.hpp"
#include "mv/common/error.hpp"
#include "mv/common/services.hpp"

namespace mv::commands {

struct SignInSetup {
    auth::AuthEndpoints endpoints = auth::AuthEndpoints::production();
    std::filesystem::path ca_file;  // an extra authority, for https fakes only
    auth::SignInClock clock;
    // The refused MARVOLT_<SERVICE>_BASE overrides of the sign-in services, logged at each sign-in.
    std::vector<std::string> refused_overrides;
    // The launcher's one refresher of the stored account: a sign-in stores its account and a sign-out
    // removes it through it, in order with the refreshes' write-backs.
    std::shared_ptr<auth::SessionRefresher> sessions = std::make_shared<auth::SessionRefresher>();
    // Asked before a sign-in asks anything of a service: why an account stored now would not stay the
    // player's alone (the composition root looks at the launcher's folders), its error then being the
    // sign-in's answer. No sign-in is taken that the next start would refuse.
    std::function<Status()> before_sign_in;

    static SignInSetup from_bases(const ServiceBases& bases, std::filesystem::path ca_file = {});
};

// One whole device-code sign-in on an agent of its own (the sign-in agent's settings), dropped when the
// sign-in has ended.
auth::AuthResult<auth::MinecraftSession> run_sign_in(const SignInSetup& setup, std::string_view client_id,
                                                     const auth::SignInCallbacks& callbacks);

}  // namespace mv::commands

#pragma once
// How a sign-in reaches Microsoft, Xbox Live and Minecraft: the service addresses (production, or a
// loopback fake named by MARVOLT_<SERVICE>_BASE), the trust for https fakes, and the clock the polling
// waits on. The windowed sign-in and the console's share it, so both run exactly the same flow.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mv/auth/clock.hpp"
#include "mv/auth/device_code.hpp"
#include "mv/auth/transport.hpp"
#include "mv/platform/environment.hpp"

namespace mv::launcher {

struct SignInSetup {
    std::optional<auth::AuthEndpoints> endpoints;  // none: from the environment
    std::filesystem::path ca_file;                 // an extra authority, for https fakes only
    auth::SignInClock clock;
};

// The endpoints as MARVOLT_<SERVICE>_BASE in `env` redirect them; refused overrides are described in
// `warnings`.
auth::AuthEndpoints auth_endpoints_from_env(const platform::EnvReader& env, std::vector<std::string>* warnings = nullptr);

// One whole device-code sign-in on an agent of its own (the sign-in agent's settings), dropped when the
// sign-in has ended.
auth::AuthResult<auth::MinecraftSession> run_sign_in(const SignInSetup& setup, const platform::EnvReader& env,
                                                     std::string_view client_id,
                                                     const auth::SignInCallbacks& callbacks);

}  // namespace mv::launcher

/*
 * Signs the player in with a device code and stores the resulting session, or forgets the stored
 * one. Login resolves the client ID and runs an optional pre-sign-in hook that can stop the
 * command. It then shows the code and status lines as they arrive and stores the session under the
 * data folder through the account protector. Logout removes that stored file.
 */
#include <fmt/format.h>

#include <atomic>
#include <memory>

#include "console_commands.hpp"
#include "mv/auth/account_file.hpp"
#include "mv/auth/auth_error.hpp"

namespace mv::console::detail {

Result<int> cli_login(Cli& cli) {
    const std::string client_id = home::resolve_ms_client_id(cli.context.env, cli.config.client_id);
    auto& out = cli.out();
    // An error from the hook ends the command before any code is requested or shown.
    if (const auto& before = cli.context.services.sign_in.before_sign_in)
        if (auto ready = before(); !ready) return std::unexpected(std::move(ready).error());
    // The player types the code elsewhere while the tool waits, so every line is flushed at once.
    auth::SignInCallbacks callbacks{
        .on_code =
            [&out](const auth::DeviceCode& code) {
                out << fmt::format("Open in your browser: {}\nEnter this code: {}\n", code.verification_uri,
                                   code.user_code)
                    << std::flush;
            },
        .on_status = [&out](const std::string& status) { out << status << '\n'
                                                             << std::flush; },
        .cancel = std::make_shared<std::atomic<bool>>(false),
    };
    auto session = run_sign_in(cli.context.services.sign_in, client_id, callbacks);
    if (!session) return fail("Sign-in failed: {}", auth::auth_error_text(session.error()));

    // Saving runs only after a successful sign-in; a missing protector fails it, so the session is
    // dropped and the error carries the "saving the account" context.
    auto saved = [&]() -> Status {
        auto* protector = TRY(cli.protector());
        return cli.context.services.sign_in.sessions->store_signed_in(auth::auth_file_path(cli.data_dir), *session,
                                                                      *protector);
    }();
    if (!saved) return std::unexpected(std::move(saved).error().context("saving the account"));
    out << fmt::format("Signed in as {}\n", session->name);
    return 0;
}

Result<int> cli_logout(Cli& cli) {
    // Nothing from the removal is checked here, so the line below prints in every case.
    cli.context.services.sign_in.sessions->remove(auth::auth_file_path(cli.data_dir));
    cli.out() << "Signed out.\n";
    return 0;
}

}  // namespace mv::console::detail

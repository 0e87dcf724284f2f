// The game commands: start a game job, read the install state, launch the game.

#include "mv/launcher/commands/args.hpp"
#include "mv/launcher/commands/handlers.hpp"
#include "mv/launcher/commands/launch_req.hpp"
#include "mv/launcher/commands/respond.hpp"
#include "mv/launcher/install/job_start.hpp"
#include "mv/launcher/install/launch.hpp"
#include "state_lookup.hpp"

namespace mv::launcher {

void install_start(CommandRequest& request) {
    auto mode_text = command_arg_string(request, "install_start", "mode");
    if (!mode_text) return respond_error(request, mode_text.error());
    // Unknown mode text gives an empty value and the fixed "unknown install mode" answer, before
    // any game context is built.
    auto mode = release::game_job_mode_from_state_text(*mode_text);
    if (!mode) return respond_error(request, std::string("unknown install mode"));
    auto context = install::game_context(request.app.get(), "install_start");
    if (!context) return respond_error(request, context.error());
    // The answer is null as soon as the check is started; it does not wait for the check to
    // finish.
    install::start_game_check(*context, *mode);
    respond_with_json(request, std::nullopt);
}

void install_state(CommandRequest& request) {
    AppState* state = command_app_state(request, "install_state");
    if (!state) return;
    // The guard from lock_member is a temporary, so the lock is released at the end of this
    // statement, before serialization.
    home::InstallState copy = *lock_member(state->install, "install");
    respond_with_json(request, home::to_json(copy));
}

void launch(CommandRequest& request) {
    auto req = command_arg_record(request, "launch", "req", read_launch_req);
    if (!req) return respond_error(request, req.error());
    auto context = install::game_context(request.app.get(), "launch");
    if (!context) return respond_error(request, context.error());
    // The launch error is moved into the answer, so the page sees the launch's own text.
    auto launched = install::launch_game(*context, *req);
    if (!launched) return respond_error(request, std::move(launched).error());
    respond_with_json(request, std::nullopt);
}

}  // namespace mv::launcher

// The game commands: start a game job, read the install state, launch the game.

#include "mv/commands/handlers.hpp"
#include "mv/game/job_start.hpp"
#include "mv/game/launch.hpp"
#include "mv/game/launch_req.hpp"

namespace mv::commands {

Result<Json> install_start(const GameNeeds& c, const CommandArgs& args) {
    const std::string mode_text = TRY(args.string("mode"));
    auto mode = game::game_job_mode_from_state_text(mode_text);
    if (!mode) return fail(std::string("unknown install mode"));
    // A job already running keeps its mode, and the call still answers null: the page follows that job's
    // events.
    (void)game::start_game_check(commands::game_context(c), *mode);
    return Json();
}

Result<Json> install_state(const StateContext& c, const CommandArgs&) {
    state::InstallState copy = *state::lock_member(c.get<state::AppState>().install, "install");
    return state::to_json(copy);
}

Result<Json> launch(const GameNeeds& c, const CommandArgs& args) {
    const game::LaunchReq req = TRY(args.record("req", game::read_launch_req));
    TRY(game::launch_game(commands::game_context(c), req));
    return Json();
}

}  // namespace mv::commands

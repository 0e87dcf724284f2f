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
    // events. A launch under way keeps any job from beginning, and that is said.
    const game::GameContext context = commands::game_context(c);
    if (!game::start_game_check(context, *mode) && game::launch_under_way(*context.services))
        return fail(std::string("The game is being started. Try again once it has started."));
    return Json();
}

Result<Json> install_state(const StateContext& c, const CommandArgs&) {
    state::InstallState copy = *state::lock_member(c.get<state::AppState>().install, "install");
    return state::to_json(copy);
}

Result<CommandJob> launch(const GameNeeds& c, const CommandArgs& args) {
    game::LaunchReq req = TRY(args.record("req", game::read_launch_req));
    // The start may wait (a start of the launcher going through the game's files, a large program's digest):
    // it runs off the window's thread, which goes on drawing and answering, and the page awaits the answer.
    return CommandJob([context = commands::game_context(c), req = std::move(req)]() -> Result<Json> {
        TRY(game::launch_game(context, req));
        return Json();
    });
}

}  // namespace mv::commands

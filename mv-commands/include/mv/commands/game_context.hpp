#pragma once
// The game job's and the launch's context, made one way from the application's managed state: the game
// services and the application's hosts of the job and the run.

#include <memory>
#include <string_view>

#include "mv/commands/context.hpp"
#include "mv/commands/game_host.hpp"
#include "mv/common/error.hpp"
#include "mv/home/log.hpp"
#include "mv/webview/command.hpp"

namespace mv::commands {

using GameNeeds = CommandContext<state::AppState, home::Log, game::GameServices, commands::GameHostServices,
                                 platform::DataProtector, home::LauncherEnv>;

}  // namespace mv::commands

namespace mv::commands {

game::GameContext game_context(const GameNeeds& needs);

// For a caller outside the dispatcher; the error names what is missing.
Result<game::GameContext> game_context(const std::shared_ptr<webview::AppHandle>& app, std::string_view command);

}  // namespace mv::commands

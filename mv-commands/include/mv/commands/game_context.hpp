#pragma once
// The game job's and the launch's context, taken from the application's managed state.

#include <string_view>

#include "mv/common/error.hpp"
#include "mv/game/game_services.hpp"
#include "mv/webview/command.hpp"

namespace mv::launcher::install {

// The error names what is missing.
Result<GameContext> game_context(webview::AppHandle* app, std::string_view command);

}  // namespace mv::launcher::install

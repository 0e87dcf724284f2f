#pragma once
// Starting the game client and watching it until it exits.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "mv/common/error.hpp"
#include "mv/home/config.hpp"
#include "mv/home/layout.hpp"
#include "mv/game/launch_req.hpp"
#include "mv/game/game_services.hpp"
#include "mv/platform/process.hpp"

namespace mv::game {

// The game's own environment: auth and home folders, its data folder (the settings' game_dir when not
// blank, else the data folder; absolute, created here), window size and mode.
Status configure_game_env(platform::ProcessSpec& spec, const home::LauncherSettings& settings,
                          const home::Layout& layout);

// The label the game shows for the server: the trimmed `server_name`, else the address's host name
// (never an IP literal), else none.
std::optional<std::string> launch_server_label(const LaunchReq& req);

// The whole launch, from the checks to the started exit watcher. The error is the text the page shows. It may
// wait (a start of the launcher going through the game's files, the digest of a large program): the window
// calls it off its event loop, and the run host hears where it is. One launch at a time, and none while a
// game job runs; no job begins while it is under way (start_game_check).
Status launch_game(const GameContext& context, const LaunchReq& req);

// Whether a launch is under way through these services.
bool launch_under_way(const GameServices& services);

// Waits for the game to end, then puts the launcher back into its idle state. Runs on its own thread.
void game_exit_watcher(const std::shared_ptr<platform::ChildProcess>& process, const GameContext& context);

}  // namespace mv::game

#pragma once
// What happens between the windows' creation and the main window's first showing: splash texts, the
// first Discord activity, the launcher's self-update check, the choice of the game job, and the wait
// for the front end.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "mv/commands/window/splash_events.hpp"
#include "mv/common/json.hpp"
#include "mv/home/config.hpp"
#include "mv/platform/environment.hpp"
#include "mv/webview/command.hpp"

namespace mv::launcher {

using webview::AppHandle;

inline constexpr std::string_view kStartupAssetsVersion = "26.3";

// The parts of the sequence that belong to the self-update and the game job. Each may be empty, which
// makes it a no-op (assets then count as complete).
struct StartupHooks {
    // Checks for a newer launcher and may install it and end the process.
    std::function<void(const std::shared_ptr<AppHandle>&)> check_launcher_update;
    // Starts the game job in the mode "install", "check" or "assets" and returns at once.
    std::function<void(const std::shared_ptr<AppHandle>&, std::string_view mode)> start_game_check;
    std::function<bool(std::string_view version, bool full_scope)> assets_complete;
};

enum class GameJobRule { Install, AssetProbe };

// The first rule that applies: a configured game path, a non-empty MARVOLT_GAME_EXE or any
// MARVOLT_NO_UPDATE probe the assets; auto updates or a missing game executable install.
GameJobRule decide_game_job(const home::Config& config, const platform::EnvReader& env, bool game_exe_present);

// The start-up thread's body: the screenshot mode when MARVOLT_UI_SCREENSHOT is present, else the
// normal sequence.
void startup_thread(const std::shared_ptr<AppHandle>& app, const StartupHooks& hooks);

}  // namespace mv::launcher

#pragma once
// TEMPORARY STAND-IN for the shared application state, until the launcher's own `AppState` lands in
// mv-launcher-core. It holds only what the command handlers here use, under the same names, so that
// switching to the real one is a matter of this header.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>

#include "mv/common/error.hpp"
#include "mv/home/config.hpp"
#include "mv/home/events.hpp"
#include "mv/home/layout.hpp"
#include "mv/home/log.hpp"

namespace mv::launcher {

struct AppState {
    AppState(home::Layout layout_in, home::Log log_in, home::Config config_in, bool first_run_in)
        : layout(std::move(layout_in)),
          log(std::move(log_in)),
          data_path(layout.data_dir()),
          first_run(first_run_in),
          config(std::move(config_in)) {}

    const home::Layout layout;
    const home::Log log;
    const std::filesystem::path data_path;
    const bool first_run;

    std::mutex config_mutex;
    home::Config config;
    std::mutex install_mutex;
    home::InstallState install;
    std::mutex login_mutex;
    home::LoginState login = home::LoginIdle{};
    std::mutex game_running_mutex;
    bool game_running = false;
    std::mutex presence_mutex;
    bool presence = false;  // whether a sender to the presence worker exists
    std::mutex launcher_update_mutex;
    home::LauncherUpdateState launcher_update;
    std::atomic<bool> quitting{false};
    std::atomic<bool> ui_ready{false};
};

home::Config snapshot_config(AppState& state);
// Writes launcher.json first; memory changes only when the file did.
Status save_app_config(AppState& state, const home::Config& config);
bool is_game_running(AppState& state);
// The stored account's name and uuid from auth.json in the folder; none for no account or a bad file.
std::optional<home::AccountSummary> load_accounts(const std::filesystem::path& data_dir);

}  // namespace mv::launcher

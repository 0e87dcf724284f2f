#pragma once
// The start-up record the page draws itself from, and the other read-only state answers.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mv/common/json.hpp"
#include "mv/home/config.hpp"
#include "mv/state/events.hpp"
#include "mv/servers/server_list.hpp"

namespace mv::commands {

inline constexpr std::string_view kMinecraftVersion = "26.3";

struct BootGame {
    bool present = false;  // installed: for the launcher's own game, only as its verified record names it
    bool repair = false;   // there, but `play` would refuse it until it is repaired
    std::string exe;
    bool manages = false;
};

struct BootPaths {
    std::string home;
    std::string logs;
    std::string game;
};

struct BootInfo {
    bool first_run = false;
    home::LauncherSettings settings;
    std::string client_id;
    std::vector<home::Profile> profiles;
    std::optional<std::string> last;
    std::optional<state::AccountSummary> account;
    BootGame game;
    state::InstallState install;
    state::LoginState login = state::LoginIdle{};
    bool game_running = false;
    BootPaths paths;
    std::vector<servers::ServerEntry> servers;
    bool discord = false;
    state::LauncherUpdateState launcher_update;
    bool test_mode = false;
};

// Members in their fixed order, with the constant version texts.
Json boot_info_json(const BootInfo& info);

// The scripted screenshot mode: `MARVOLT_UI_SCREENSHOT` present, whatever its value.
bool ui_test_mode(const home::EnvReader& env);

// The last `lines` lines of the log text (at most 1000; 0 counts as 1), joined by line feeds.
std::string log_tail(std::string_view text, std::uint64_t lines);

}  // namespace mv::commands

/*
 * Serves the commands behind start-up and state queries. bootstrap gathers a BootInfo from the
 * saved config, the account store, the game folder and shared state, and returns it as JSON. The
 * other commands mark the UI ready, return the log tail, start a launcher update or report its
 * state. bootstrap reads the config once through a snapshot, so every config field in its answer
 * comes from the same copy.
 */
#include "mv/common/files.hpp"
#include "mv/common/utf8.hpp"
#include "mv/commands/update/update_hook.hpp"
#include "mv/commands/handlers.hpp"
#include "mv/game/game_exe.hpp"
#include "mv/game/game_services.hpp"
#include "mv/home/managed_game.hpp"
#include "mv/commands/state/boot_info.hpp"
#include "mv/platform/process.hpp"
#include "mv/release/installed.hpp"

namespace mv::commands {

namespace fs = std::filesystem;

namespace {

// Used when the shared install state has no installed version. It falls back to what the game
// folder records, and an unreadable record gives no version.
std::optional<state::InstalledInfo> installed_from_disk(const fs::path& game_dir) {
    auto info = release::read_installed_version(game_dir);
    if (!info) return std::nullopt;
    return state::InstalledInfo{info->version, info->build};
}

}  // namespace

Result<Json> bootstrap(const CommandContext<state::AppState, DataProtector, home::LauncherEnv, game::GameServices>& c,
                       const CommandArgs&) {
    state::AppState& state = c.get<state::AppState>();
    const home::LauncherEnv& launcher = c.get<home::LauncherEnv>();
    const home::Layout& layout = launcher.layout;

    BootInfo info;
    home::Config config = state::snapshot_config(state);
    // The install guard is a temporary, so its lock is dropped at the end of this statement,
    // before the disk is read.
    info.install = *state::lock_member(state.install, "install");
    if (!info.install.installed) info.install.installed = installed_from_disk(layout.game_dir());
    info.first_run = state.first_run;
    info.client_id = config.client_id;
    info.profiles = config.profiles;
    info.last = config.last;
    info.settings = config.settings;
    info.account = state::load_accounts(state.data_path, c.get<DataProtector>());

    fs::path exe = game::find_game_exe(config, layout, launcher.executable_or_empty());
    // What `play` would find: the Play page offers Install or Repair where it would refuse.
    const auto readiness = game::game_readiness(
        exe, layout, game::release_check_key(config, layout, c.get<game::GameServices>().release_key));
    info.game = BootGame{.present = readiness != game::GameReadiness::NotInstalled,
                         .repair = readiness == game::GameReadiness::NeedsRepair,
                         .exe = game::path_text(exe),
                         .manages = home::launcher_manages_game(config.game_path.has_value(), launcher.env)};

    // Locks in the order every holder of several keeps: login, game_running, presence, launcher_update;
    // released in reverse as the guards go out of scope.
    auto login = state::lock_member(state.login, "login");
    info.login = *login;
    info.game_running = state::is_game_running(state);
    info.paths = BootPaths{game::path_text(layout.home_dir()), game::path_text(layout.logs_dir()),
                           game::path_text(layout.game_dir())};
    info.servers = servers::load_servers(state.data_path);
    auto presence = state::lock_member(state.presence, "presence");
    info.discord = *presence != nullptr;
    auto update = state::lock_member(state.launcher_update, "launcher_update");
    info.launcher_update = *update;
    info.test_mode = ui_test_mode(launcher.env);
    return boot_info_json(info);
}

Result<Json> ui_ready(const StateContext& c, const CommandArgs&) {
    // Release ordering pairs with the acquire load in show_ready_window, so a thread that sees the
    // flag also sees the writes made before it.
    c.get<state::AppState>().ui_ready.store(true, std::memory_order_release);
    return Json();
}

Result<Json> logs_tail(const CommandContext<home::LauncherEnv>& c, const CommandArgs& args) {
    const std::uint64_t lines = TRY(args.u64("lines"));
    auto text = read_file(c.get<home::LauncherEnv>().layout.logs_dir() / home::kLogFileName);
    // A missing, unreadable or non-UTF-8 log file gives an empty string rather than an error; only
    // a bad lines argument fails.
    return Json(text && utf8::is_valid(*text) ? log_tail(*text, lines) : std::string());
}

Result<Json> launcher_update_run(const CommandContext<AppHandle>& c, const CommandArgs&) {
    // Returns at once; progress and the outcome reach the page as launcher update events.
    start_launcher_update_run(c.shared<AppHandle>());
    return Json();
}

Result<Json> launcher_update_state(const StateContext& c, const CommandArgs&) {
    // Copies the state under the lock and releases the lock before serializing.
    state::LauncherUpdateState copy = *state::lock_member(c.get<state::AppState>().launcher_update, "launcher_update");
    return state::to_json(copy);
}

}  // namespace mv::commands

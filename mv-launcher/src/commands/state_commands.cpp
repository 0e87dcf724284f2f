/*
 * Answers the commands about launcher state. bootstrap gathers what the page needs at start into a
 * BootInfo, taken from a configuration snapshot, copies of locked members, stored accounts and the
 * disk. ui_ready sets the ready flag. logs_tail returns the end of the log file.
 * launcher_update_run starts an update, and launcher_update_state reads its progress.
 */
#include "mv/common/files.hpp"
#include "mv/common/utf8.hpp"
#include "state_lookup.hpp"
#include "mv/launcher/app/update_hook.hpp"
#include "mv/launcher/launcher_env.hpp"
#include "mv/launcher/commands/args.hpp"
#include "mv/launcher/commands/boot_info.hpp"
#include "mv/launcher/commands/handlers.hpp"
#include "mv/launcher/commands/respond.hpp"
#include "mv/platform/process.hpp"
#include "mv/release/installed.hpp"

namespace mv::launcher {

namespace fs = std::filesystem;

namespace {

// Any failure to read the installed version gives an empty value, so bootstrap still answers.
std::optional<home::InstalledInfo> installed_from_disk(const fs::path& game_dir) {
    auto info = release::read_installed_version(game_dir);
    if (!info) return std::nullopt;
    return home::InstalledInfo{info->version, info->build};
}

}  // namespace

void bootstrap(CommandRequest& request) {
    AppState* state = command_app_state(request, "bootstrap");
    if (!state) return;
    auto* protector = command_state<platform::DataProtector>(request, "bootstrap");
    if (!protector) return;
    const LauncherEnv* launcher = command_state<LauncherEnv>(request, "bootstrap");
    if (!launcher) return;
    const home::Layout& layout = launcher->layout;

    BootInfo info;
    home::Config config = snapshot_config(*state);
    // The copy is taken under the install lock, which is released at the end of this statement,
    // before the disk is read.
    info.install = *lock_member(state->install, "install");
    // The disk is read only when the shared state records no installed version.
    if (!info.install.installed) info.install.installed = installed_from_disk(layout.game_dir());
    info.first_run = state->first_run;
    info.client_id = config.client_id;
    info.profiles = config.profiles;
    info.last = config.last;
    info.settings = config.settings;
    info.account = load_accounts(state->data_path, *protector);

    // The error_code overload means a missing or unreadable path gives present false instead of
    // throwing.
    fs::path exe = find_game_exe(config, layout, launcher->executable_or_empty());
    std::error_code ec;
    info.game = BootGame{.present = fs::is_regular_file(exe, ec), .exe = path_text(exe),
                         .manages = launcher_manages_game(config, launcher->env)};

    // Locks in the order every holder of several keeps: login, game_running, presence, launcher_update;
    // released in reverse as the guards go out of scope.
    auto login = lock_member(state->login, "login");
    info.login = *login;
    info.game_running = is_game_running(*state);
    info.paths = BootPaths{path_text(layout.home_dir()), path_text(layout.logs_dir()), path_text(layout.game_dir())};
    info.servers = load_servers(state->data_path);
    auto presence = lock_member(state->presence, "presence");
    // True only when presence holds a non-null value.
    info.discord = *presence != nullptr;
    auto update = lock_member(state->launcher_update, "launcher_update");
    info.launcher_update = *update;
    info.test_mode = ui_test_mode(launcher->env);
    respond_with_json(request, boot_info_json(info));
}

void ui_ready(CommandRequest& request) {
    AppState* state = command_app_state(request, "ui_ready");
    if (!state) return;
    // The release store makes writes made before the flag visible to a thread that reads it with
    // an acquire load.
    state->ui_ready.store(true, std::memory_order_release);
    respond_with_json(request, std::nullopt);
}

void logs_tail(CommandRequest& request) {
    auto lines = command_arg_unsigned(request, "logs_tail", "lines");
    if (!lines) return respond_error(request, lines.error());
    const LauncherEnv* launcher = command_state<LauncherEnv>(request, "logs_tail");
    if (!launcher) return;
    auto text = read_file(launcher->layout.logs_dir() / home::kLogFileName);
    // An unreadable file or invalid UTF-8 gives an empty tail, not an error.
    std::string tail = text && utf8::is_valid(*text) ? log_tail(*text, *lines) : std::string();
    respond_with_json(request, Json(std::move(tail)));
}

void launcher_update_run(CommandRequest& request) {
    // A null app is answered with the same text as unmanaged state.
    if (!request.app) return respond_error(request, webview::state_not_managed_text("state", "launcher_update_run"));
    // The answer is null at once; it does not wait for the update run.
    start_launcher_update_run(request.app);
    respond_with_json(request, std::nullopt);
}

void launcher_update_state(CommandRequest& request) {
    AppState* state = command_app_state(request, "launcher_update_state");
    if (!state) return;
    // The copy is taken under the lock, which is released before serialization.
    home::LauncherUpdateState copy = *lock_member(state->launcher_update, "launcher_update");
    respond_with_json(request, home::to_json(copy));
}

}  // namespace mv::launcher

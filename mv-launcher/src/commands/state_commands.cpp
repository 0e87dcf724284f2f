#include <mutex>

#include "mv/common/files.hpp"
#include "mv/common/utf8.hpp"
#include "state_lookup.hpp"
#include "mv/launcher/commands/args.hpp"
#include "mv/launcher/commands/boot_info.hpp"
#include "mv/launcher/commands/handlers.hpp"
#include "mv/launcher/commands/respond.hpp"
#include "mv/platform/process.hpp"
#include "mv/release/installed.hpp"

namespace mv::launcher {

namespace fs = std::filesystem;

namespace {

std::optional<home::InstalledInfo> installed_from_disk(const fs::path& game_dir) {
    auto info = release::read_installed_version(game_dir);
    if (!info) return std::nullopt;
    return home::InstalledInfo{info->version, info->build};
}

}  // namespace

void bootstrap(CommandRequest& request) {
    AppState* state = command_app_state(request, "bootstrap");
    if (!state) return;
    BootInfo info;
    home::Config config = snapshot_config(*state);
    {
        std::lock_guard lock(state->install_mutex);
        info.install = state->install;
    }
    if (!info.install.installed) info.install.installed = installed_from_disk(state->layout.game_dir());
    info.first_run = state->first_run;
    info.client_id = config.client_id;
    info.profiles = config.profiles;
    info.last = config.last;
    info.settings = config.settings;
    info.account = load_accounts(state->data_path);

    fs::path launcher_exe = platform::current_executable().value_or(fs::path());
    fs::path exe = find_game_exe(config, state->layout, launcher_exe);
    std::error_code ec;
    info.game = BootGame{.present = fs::is_regular_file(exe, ec), .exe = path_text(exe),
                         .manages = launcher_manages_game(config, state->layout.env())};

    // Lock order shared with every other reader: login, game_running, presence, launcher_update.
    std::lock_guard login_lock(state->login_mutex);
    info.login = state->login;
    info.game_running = is_game_running(*state);
    info.paths = BootPaths{path_text(state->layout.home_dir()), path_text(state->layout.logs_dir()),
                           path_text(state->layout.game_dir())};
    info.servers = load_servers(state->data_path);
    {
        std::lock_guard presence_lock(state->presence_mutex);
        info.discord = state->presence;
        std::lock_guard update_lock(state->launcher_update_mutex);
        info.launcher_update = state->launcher_update;
        info.test_mode = ui_test_mode(state->layout.env());
    }
    respond_with_json(request, boot_info_json(info));
}

void ui_ready(CommandRequest& request) {
    AppState* state = command_app_state(request, "ui_ready");
    if (!state) return;
    state->ui_ready.store(true, std::memory_order_release);
    respond_with_json(request, std::nullopt);
}

void logs_tail(CommandRequest& request) {
    auto lines = command_arg_unsigned(request, "logs_tail", "lines");
    if (!lines) return respond_error(request, lines.error());
    AppState* state = command_app_state(request, "logs_tail");
    if (!state) return;
    auto text = read_file(state->layout.logs_dir() / home::kLogFileName);
    std::string tail = text && utf8::is_valid(*text) ? log_tail(*text, *lines) : std::string();
    respond_with_json(request, Json(std::move(tail)));
}

void launcher_update_state(CommandRequest& request) {
    AppState* state = command_app_state(request, "launcher_update_state");
    if (!state) return;
    home::LauncherUpdateState copy;
    {
        std::lock_guard lock(state->launcher_update_mutex);
        copy = state->launcher_update;
    }
    respond_with_json(request, home::to_json(copy));
}

}  // namespace mv::launcher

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
    const home::Log* log = command_log(request, "bootstrap");
    if (!log) return;
    auto* protector = command_state<platform::DataProtector>(request, "bootstrap");
    if (!protector) return;
    const home::Layout& layout = log->layout();

    BootInfo info;
    home::Config config = snapshot_config(*state);
    info.install = *lock_member(state->install, "install");
    if (!info.install.installed) info.install.installed = installed_from_disk(layout.game_dir());
    info.first_run = state->first_run;
    info.client_id = config.client_id;
    info.profiles = config.profiles;
    info.last = config.last;
    info.settings = config.settings;
    info.account = load_accounts(state->data_path, *protector);

    fs::path launcher_exe = platform::current_executable().value_or(fs::path());
    fs::path exe = find_game_exe(config, layout, launcher_exe);
    std::error_code ec;
    info.game = BootGame{.present = fs::is_regular_file(exe, ec), .exe = path_text(exe),
                         .manages = launcher_manages_game(config, layout.env())};

    // Locks in the order every holder of several keeps: login, game_running, presence, launcher_update;
    // released in reverse as the guards go out of scope.
    auto login = lock_member(state->login, "login");
    info.login = *login;
    info.game_running = is_game_running(*state);
    info.paths = BootPaths{path_text(layout.home_dir()), path_text(layout.logs_dir()), path_text(layout.game_dir())};
    info.servers = load_servers(state->data_path);
    auto presence = lock_member(state->presence, "presence");
    info.discord = *presence != nullptr;
    auto update = lock_member(state->launcher_update, "launcher_update");
    info.launcher_update = *update;
    info.test_mode = ui_test_mode(layout.env());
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
    const home::Log* log = command_log(request, "logs_tail");
    if (!log) return;
    auto text = read_file(log->layout().logs_dir() / home::kLogFileName);
    std::string tail = text && utf8::is_valid(*text) ? log_tail(*text, *lines) : std::string();
    respond_with_json(request, Json(std::move(tail)));
}

void launcher_update_state(CommandRequest& request) {
    AppState* state = command_app_state(request, "launcher_update_state");
    if (!state) return;
    home::LauncherUpdateState copy = *lock_member(state->launcher_update, "launcher_update");
    respond_with_json(request, home::to_json(copy));
}

}  // namespace mv::launcher

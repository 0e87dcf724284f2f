// TEMPORARY STAND-IN, see app_state.hpp.
#include "mv/launcher/commands/app_state.hpp"

#include "mv/common/files.hpp"
#include "mv/common/json.hpp"

namespace mv::launcher {

// Returns a copy taken under config_mutex, so callers read it without holding the lock while other
// threads save.
home::Config snapshot_config(AppState& state) {
    std::lock_guard lock(state.config_mutex);
    return state.config;
}

// The disk is written first. The in-memory config is replaced only if that save succeeds, so a
// failed save leaves the in-memory copy unchanged.
Status save_app_config(AppState& state, const home::Config& config) {
    TRY(home::save_config(config, state.data_path, state.log));
    std::lock_guard lock(state.config_mutex);
    state.config = config;
    return {};
}

bool is_game_running(AppState& state) {
    std::lock_guard lock(state.game_running_mutex);
    return state.game_running;
}

std::optional<home::AccountSummary> load_accounts(const std::filesystem::path& data_dir) {
    // Reads data_dir/auth.json with a size limit of 1 << 20 bytes. A missing or unreadable file
    // gives nullopt.
    auto bytes = read_file(data_dir / "auth.json", 1 << 20);
    if (!bytes) return std::nullopt;
    auto json = parse_json(*bytes);
    if (!json || !json->is_object()) return std::nullopt;
    auto name = json->find("name");
    auto uuid = json->find("uuid");
    // Both name and uuid must be strings; any other shape gives nullopt rather than an error.
    if (name == json->end() || uuid == json->end() || !name->is_string() || !uuid->is_string()) return std::nullopt;
    return home::AccountSummary{name->get<std::string>(), uuid->get<std::string>()};
}

}  // namespace mv::launcher

#include "mv/common/utf8.hpp"
#include "mv/commands/handlers.hpp"
#include "mv/commands/settings/client_id.hpp"
#include "mv/platform/process.hpp"

namespace mv::commands {

Result<Json> settings_save(const CommandContext<state::AppState, home::Log, SettingsHooks>& c,
                           const CommandArgs& args) {
    home::LauncherSettings received = TRY(args.record("settings", home::settings_from_json));
    const SettingsHooks& hooks = c.get<SettingsHooks>();

    const home::LauncherSettings settings = normalize_settings(std::move(received));
    if (!settings.game_dir.empty() && !path_is_absolute(settings.game_dir))
        return fail(std::string(kGameDirNotAbsolute));

    const bool was_on = state::snapshot_config(c.get<state::AppState>()).settings.start_with_system;
    // The start-up entry is changed with no lock held; it may wait on the file system.
    if (settings.start_with_system != was_on)
        TRY(update_startup_entry(settings.start_with_system, *hooks.startup, hooks.current_executable));
    // Only the settings are replaced, on a fresh copy, so that a change another command made meanwhile
    // to the profiles or the client id is kept.
    TRY(change_config(c, [&](home::Config& config) -> Status {
        config.settings = settings;
        return {};
    }));
    if (hooks.create_tray) hooks.create_tray(settings.keep_in_background);
    return Json();
}

Result<Json> client_id_save(const ConfigContext& c, const CommandArgs& args) {
    const std::string id = TRY(args.string("id"));
    const std::string trimmed(utf8::trim(id));
    if (!trimmed.empty() && !is_valid_client_id(trimmed)) return fail(std::string(kClientIdInvalid));
    TRY(change_config(c, [&](home::Config& config) -> Status {
        config.client_id = trimmed;
        return {};
    }));
    return Json();
}

}  // namespace mv::commands

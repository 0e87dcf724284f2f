/*
 * Command handlers that save the launcher settings and the client id into the app config. Each
 * reads its argument, finds the app state and log it needs and checks the value. It then replaces
 * only its own part of the config through update_app_config and answers null.
 */
#include <fmt/format.h>

#include "../commands/state_lookup.hpp"
#include "mv/common/utf8.hpp"
#include "mv/launcher/commands/args.hpp"
#include "mv/launcher/commands/handlers.hpp"
#include "mv/launcher/commands/respond.hpp"
#include "mv/launcher/console/client_id.hpp"
#include "mv/launcher/settings/settings.hpp"
#include "mv/platform/process.hpp"

namespace mv::launcher {

namespace fs = std::filesystem;

void settings_save(CommandRequest& request) {
    auto received = command_arg_record(request, "settings_save", "settings", home::settings_from_json);
    if (!received) return respond_error(request, received.error());
    AppState* state = command_app_state(request, "settings_save");
    if (!state) return;
    const home::Log* log = command_log(request, "settings_save");
    if (!log) return;
    const SettingsHooks* hooks = command_state<SettingsHooks>(request, "settings_save");
    if (!hooks) return;

    // The settings are normalized first, so the checks and the save see the same values. An empty
    // game_dir passes, and any other must be absolute.
    const home::LauncherSettings settings = normalize_settings(std::move(*received));
    if (!settings.game_dir.empty() && !path_is_absolute(settings.game_dir))
        return respond_error(request, std::string(kGameDirNotAbsolute));

    // was_on comes from a snapshot of the config, so the start-up entry is touched only when the
    // setting actually changes.
    const bool was_on = snapshot_config(*state).settings.start_with_system;
    // The start-up entry is changed with no lock held; it may wait on the file system.
    if (settings.start_with_system != was_on) {
        // A failed start-up change answers the error, and the config is not saved.
        if (auto changed = update_startup_entry(settings.start_with_system, *hooks->startup, hooks->current_executable);
            !changed)
            return respond_error(request, changed.error());
    }
    // Only the settings are replaced, on a fresh copy, so that a change another command made meanwhile
    // to the profiles or the client id is kept.
    auto saved = update_app_config(*state, *log, [&](home::Config& config) -> Status {
        config.settings = settings;
        return {};
    });
    if (!saved) return respond_error(request, saved.error());
    // The tray hook is optional and gets the saved keep_in_background value.
    if (hooks->create_tray) hooks->create_tray(settings.keep_in_background);
    respond_with_json(request, std::nullopt);
}

void client_id_save(CommandRequest& request) {
    auto id = command_arg_string(request, "client_id_save", "id");
    if (!id) return respond_error(request, id.error());
    AppState* state = command_app_state(request, "client_id_save");
    if (!state) return;
    const home::Log* log = command_log(request, "client_id_save");
    if (!log) return;

    // Whitespace is trimmed first, so "  abc " is stored as "abc". An empty id is stored as empty
    // without validation.
    const std::string trimmed(utf8::trim(*id));
    if (!trimmed.empty() && !is_valid_client_id(trimmed)) return respond_error(request, std::string(kClientIdInvalid));
    auto saved = update_app_config(*state, *log, [&](home::Config& config) -> Status {
        config.client_id = trimmed;
        return {};
    });
    if (!saved) return respond_error(request, saved.error());
    respond_with_json(request, std::nullopt);
}

}  // namespace mv::launcher

/*
 * Maps the command name sent by the page to its handler through a fixed constexpr table searched
 * in order. dispatch_command runs the matching handler and reports whether one was found.
 * is_command_name asks the same question without running anything. Every answer comes from the
 * handlers themselves, never from this dispatcher.
 */
#include "mv/launcher/commands/dispatch.hpp"

#include <array>

#include "mv/launcher/commands/handlers.hpp"

namespace mv::launcher {

namespace {

// A name paired with a plain function pointer, which keeps the whole table constexpr and free of
// allocation.
struct CommandEntry {
    std::string_view name;
    void (*run)(CommandRequest&);
};

// The 45 commands. Asynchronous handlers move the request into a task themselves.
constexpr std::array kCommands = {
    CommandEntry{"bootstrap", bootstrap},
    CommandEntry{"ui_ready", ui_ready},
    CommandEntry{"logs_tail", logs_tail},
    CommandEntry{"launcher_update_state", launcher_update_state},
    CommandEntry{"profile_activate", profile_activate},
    CommandEntry{"profile_upsert", profile_upsert},
    CommandEntry{"profile_delete", profile_delete},
    CommandEntry{"servers_list", servers_list},
    CommandEntry{"servers_save", servers_save},
    CommandEntry{"settings_save", settings_save},
    CommandEntry{"client_id_save", client_id_save},
    CommandEntry{"login_start", login_start},
    CommandEntry{"login_cancel", login_cancel},
    CommandEntry{"logout", logout},
    CommandEntry{"server_ping", server_ping},
    CommandEntry{"content_cached", content_cached},
    CommandEntry{"content_refresh", content_refresh},
    CommandEntry{"content_image", content_image},
    CommandEntry{"hosting_open", hosting_open},
    CommandEntry{"hosting_connect", hosting_connect},
    CommandEntry{"hosting_read", hosting_read},
    CommandEntry{"hosting_action", hosting_action},
    CommandEntry{"skins_list", skins_list},
    CommandEntry{"skin_delete", skin_delete},
    CommandEntry{"skin_favorite", skin_favorite},
    CommandEntry{"skin_get", skin_get},
    CommandEntry{"skin_add_name", skin_add_name},
    CommandEntry{"skin_add_url", skin_add_url},
    CommandEntry{"skin_add_file", skin_add_file},
    CommandEntry{"skin_import_current", skin_import_current},
    CommandEntry{"skin_equip", skin_equip},
    CommandEntry{"friends_connect", friends_connect},
    CommandEntry{"friends_request", friends_request},
    CommandEntry{"cape_preview", cape_preview},
    CommandEntry{"install_start", install_start},
    CommandEntry{"install_state", install_state},
    CommandEntry{"launch", launch},
    CommandEntry{"window_close", window_close},
    CommandEntry{"window_minimize", window_minimize},
    CommandEntry{"window_is_maximized", window_is_maximized},
    CommandEntry{"window_toggle_maximize", window_toggle_maximize},
    CommandEntry{"open_dir", open_dir},
    CommandEntry{"open_url", open_url},
    CommandEntry{"open_sponsor", open_sponsor},
    CommandEntry{"launcher_update_run", launcher_update_run},
};
// Adding or removing a table row without changing this count stops the build, so the count and the
// rows change together.
static_assert(kCommands.size() == 45);

// Length first, then one byte comparison: no allocation, no folding, no trimming.
const CommandEntry* find_command(std::string_view name) {
    // A linear scan over all rows; the first match wins, so a repeated name would never reach its
    // later row.
    for (const auto& entry : kCommands)
        if (entry.name.size() == name.size() && entry.name == name) return &entry;
    return nullptr;
}

}  // namespace

bool is_command_name(std::string_view name) { return find_command(name) != nullptr; }

bool dispatch_command(CommandRequest& request) {
    const CommandEntry* entry = find_command(request.name);
    // False means no handler ran and nothing was answered; the caller must answer an unknown name
    // itself.
    if (!entry) return false;
    // Asynchronous handlers move the request away, so the caller must not touch the request after
    // this call.
    entry->run(request);
    return true;
}

}  // namespace mv::launcher

#include "mv/launcher/commands/dispatch.hpp"

#include <array>

#include "mv/launcher/commands/handlers.hpp"

namespace mv::launcher {

namespace {

struct CommandEntry {
    std::string_view name;
    void (*run)(CommandRequest&);
};

// Every command whose handler exists; later subsystems add their rows. Asynchronous handlers move the
// request into a task themselves.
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
    CommandEntry{"window_close", window_close},
    CommandEntry{"window_minimize", window_minimize},
    CommandEntry{"window_is_maximized", window_is_maximized},
    CommandEntry{"window_toggle_maximize", window_toggle_maximize},
    CommandEntry{"open_dir", open_dir},
    CommandEntry{"open_url", open_url},
    CommandEntry{"open_sponsor", open_sponsor},
};

// Length first, then one byte comparison: no allocation, no folding, no trimming.
const CommandEntry* find_command(std::string_view name) {
    for (const auto& entry : kCommands)
        if (entry.name.size() == name.size() && entry.name == name) return &entry;
    return nullptr;
}

}  // namespace

bool is_command_name(std::string_view name) { return find_command(name) != nullptr; }

bool dispatch_command(CommandRequest& request) {
    const CommandEntry* entry = find_command(request.name);
    if (!entry) return false;
    entry->run(request);
    return true;
}

}  // namespace mv::launcher

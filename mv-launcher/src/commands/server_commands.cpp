#include "state_lookup.hpp"
#include "mv/launcher/commands/args.hpp"
#include "mv/launcher/commands/handlers.hpp"
#include "mv/launcher/commands/respond.hpp"
#include "mv/launcher/servers/server_list.hpp"

namespace mv::launcher {

void servers_list(CommandRequest& request) {
    AppState* state = command_app_state(request, "servers_list");
    if (!state) return;
    respond_with_json(request, server_list_json(load_servers(state->data_path)));
}

void servers_save(CommandRequest& request) {
    auto entries = command_arg_record(request, "servers_save", "entries", read_server_entries);
    if (!entries) return respond_error(request, entries.error());
    AppState* state = command_app_state(request, "servers_save");
    if (!state) return;
    const home::Log* log = command_log(request, "servers_save");
    if (!log) return;
    auto saved = save_servers(state->data_path, *entries, [log](std::string_view line) { log->append(line); });
    if (!saved) return respond_error(request, saved.error());
    respond_with_json(request, server_list_json(*saved));
}

}  // namespace mv::launcher

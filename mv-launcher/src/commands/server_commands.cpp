#include "state_lookup.hpp"
#include "mv/launcher/commands/args.hpp"
#include "mv/launcher/commands/handlers.hpp"
#include "mv/launcher/commands/respond.hpp"
#include "mv/launcher/servers/address.hpp"
#include "mv/launcher/servers/server_list.hpp"
#include "mv/protocol/ping.hpp"
#include "mv/protocol/ping_loop.hpp"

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

// Once the address is read the answer is always a ping result; a ping that fails says so in `error`. The
// ping waits on the shared ping loop, so a list of many servers pings them all at once and holds no
// thread of the blocking pool.
void server_ping(CommandRequest& request) {
    auto address = command_arg_string(request, "server_ping", "address");
    if (!address) return respond_error(request, address.error());
    std::optional<protocol::HostPort> target;
    if (auto parsed = parse_address(*address)) target = protocol::HostPort{parsed->host, parsed->port};
    auto call = std::make_shared<CommandRequest>(std::move(request));
    protocol::shared_ping_loop().ping(std::move(*address), std::move(target), {}, [call](protocol::PingResult r) {
        respond_with_json(*call, protocol::ping_result_json(r));
    });
}

}  // namespace mv::launcher

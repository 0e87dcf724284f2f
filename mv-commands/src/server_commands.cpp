#include "mv/commands/handlers.hpp"
#include "mv/protocol/address.hpp"
#include "mv/servers/server_list.hpp"
#include "mv/protocol/ping.hpp"
#include "mv/protocol/ping_loop.hpp"

namespace mv::commands {

Result<Json> servers_list(const StateContext& c, const CommandArgs&) {
    return servers::server_list_json(servers::load_servers(c.get<state::AppState>().data_path));
}

Result<Json> servers_save(const ConfigContext& c, const CommandArgs& args) {
    std::vector<servers::ServerEntry> entries = TRY(args.record("entries", servers::read_server_entries));
    const home::Log& log = c.get<home::Log>();
    auto saved = TRY(servers::save_servers(c.get<state::AppState>().data_path, entries,
                                           [&log](std::string_view line) { log.append(line); }));
    return servers::server_list_json(saved);
}

// Once the address is read the answer is always a ping result; a ping that fails says so in `error`. The
// ping waits on the shared ping loop, so a list of many servers pings them all at once and holds no
// thread of the blocking pool.
Result<CommandWait> server_ping(const NoNeeds&, const CommandArgs& args) {
    std::string address = TRY(args.string("address"));
    std::optional<protocol::HostPort> target;
    if (auto parsed = protocol::parse_address(address)) target = protocol::HostPort{parsed->host, parsed->port};
    return CommandWait([address = std::move(address), target = std::move(target)](CommandReply reply) mutable {
        protocol::shared_ping_loop().ping(std::move(address), std::move(target), {},
                                          [reply](protocol::PingResult r) { reply(protocol::ping_result_json(r)); });
    });
}

}  // namespace mv::commands

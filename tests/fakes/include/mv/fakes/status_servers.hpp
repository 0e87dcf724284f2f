#pragma once
// Minecraft servers as the server list sees them, as many as asked, each on a loopback port of its own
// and all served by one thread: the status exchange (handshake, status request and answer, ping and pong)
// answered at once, so that a ping costs the client's own work and nothing else. A server list of
// thousands can point at them with addresses that differ, as a player's list does. Each status answer
// counts the answers so far as its players online, so no two answers are alike.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace mv::fakes {

class StatusServers {
public:
    // Throws when the listeners cannot be made (too few ports or descriptors).
    explicit StatusServers(std::size_t count, std::string motd = "A server on loopback");
    ~StatusServers();
    StatusServers(const StatusServers&) = delete;
    StatusServers& operator=(const StatusServers&) = delete;

    // "127.0.0.1:<port>", one for each server, in the order they were made.
    const std::vector<std::string>& addresses() const;
    // The status answers sent so far, all servers together.
    std::size_t answered() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace mv::fakes

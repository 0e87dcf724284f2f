#pragma once
// The loop that status pings share: one thread carries every ping under way, each a chain of waits on
// its socket and timers, so a screen of many servers pings them all at once without a thread apiece.

#include <memory>
#include <optional>
#include <string>

#include "mv/protocol/ping.hpp"

namespace mv::protocol {

class PingLoop {
public:
    PingLoop();
    // Lets the pings under way finish (each is bounded by its total limit), then ends the thread.
    ~PingLoop();
    PingLoop(const PingLoop&) = delete;
    PingLoop& operator=(const PingLoop&) = delete;

    // Starts a ping and returns at once; `done` is called on the loop's thread with the result.
    void ping(std::string address, std::optional<HostPort> target, PingOptions options, PingDone done);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The process's loop, started on first use and never stopped.
PingLoop& shared_ping_loop();

}  // namespace mv::protocol

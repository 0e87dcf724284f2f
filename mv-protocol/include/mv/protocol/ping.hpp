#pragma once
// The server-list status ping: one handshake, status and ping exchange with one server, answered as a
// PingResult whatever happens, within the total limit (8 s).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "mv/common/json.hpp"
#include "mv/protocol/dns.hpp"

namespace mv::protocol {

struct PingLimits {
    std::chrono::milliseconds total{8000};  // the whole exchange after the address is parsed
    std::chrono::milliseconds connect{10000};
    std::chrono::milliseconds status{10000};
    std::chrono::milliseconds pong{5000};
    std::chrono::milliseconds srv{5000};
};

struct PingOptions {
    PingLimits limits;
    DnsSettings dns;
};

inline constexpr std::int32_t kPingProtocolVersion = 777;
inline constexpr std::string_view kIconPrefix = "data:image/png;base64,";
inline constexpr std::size_t kIconLimit = 200'000;  // icons must be shorter

struct PingResult {
    std::string address;
    bool online = false;
    std::string motd;
    std::optional<std::int32_t> players;
    std::optional<std::int32_t> max;
    std::optional<std::uint64_t> latency_ms;
    std::string version;
    std::optional<std::string> icon;
    std::optional<std::string> error;
};

// The favicon when it is a PNG data address short enough to show; none otherwise.
std::optional<std::string> ping_icon(std::optional<std::string> favicon);

// The answer object, keys in the record's order, null for absent values.
Json ping_result_json(const PingResult& r);

using PingDone = std::move_only_function<void(PingResult)>;

// `address` is the argument as the player wrote it (returned unchanged); `target` is what the address
// parser made of it, none when it did not parse ("Invalid address"). Runs the ping on a loop of the
// calling thread's own; many pings at once belong on a PingLoop (ping_loop.hpp).
PingResult server_ping(std::string address, std::optional<HostPort> target, const PingOptions& options = {});

}  // namespace mv::protocol

#pragma once
// Name lookups for the ping: the SRV step and host addresses, through c-ares. The name server can be set
// so that tests answer from their own server on loopback; left unset, the system configuration is read.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mv/protocol/conn.hpp"

namespace mv::protocol {

inline constexpr std::uint16_t kDefaultPort = 25565;

struct DnsSettings {
    // "127.0.0.1:5353" (or "[::1]:5353"); none = the system's DNS configuration.
    std::optional<std::string> server;
};

struct HostPort {
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const HostPort&) const = default;
};

// The host and port to connect to after the `_minecraft._tcp` SRV record, or the input unchanged when
// there is no usable record, the lookup fails or the deadline passes. Never fails.
HostPort srv_lookup_step(const HostPort& target, const DnsSettings& dns, Deadline deadline);

// The socket addresses of a host in the resolver's order; an IP literal is used as it is. An expired
// deadline is a timed-out error with `timeout_text`.
std::expected<std::vector<SocketAddress>, IoError> resolve_host(const HostPort& target, const DnsSettings& dns,
                                                                Deadline deadline, const std::string& timeout_text);

// Whether `host` is an IPv4 or IPv6 literal in a standard textual form.
bool is_ip_literal(const std::string& host);

}  // namespace mv::protocol

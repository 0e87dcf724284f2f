#pragma once
// Server addresses as the player types them: "host", "host:port", "[v6]" or "[v6]:port".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mv::protocol {

inline constexpr std::uint16_t kDefaultServerPort = 25565;

struct ServerAddress {
    std::string host;
    std::uint16_t port = kDefaultServerPort;
    bool operator==(const ServerAddress&) const = default;
};

// Host and port of an address, white space around it ignored; nothing when it does not parse.
// An IPv6 literal must be written in brackets.
std::optional<ServerAddress> parse_address(std::string_view text);

// The gate for every address taken from outside: 1 to 255 bytes after trimming, no white space,
// control characters, '"', '/' or '\' inside, and parsable.
bool is_valid_server_address(std::string_view text);

}  // namespace mv::protocol

#pragma once
// The status exchange's answer: the JSON a server sends for the status request, read leniently.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mv/protocol/error.hpp"
#include "mv/protocol/text.hpp"

namespace mv::protocol {

// Longest status JSON accepted, in characters.
inline constexpr std::uint64_t kStatusJsonMaxChars = 32'767;

struct StatusResponse {
    std::string json;
    TextComponent description;
    std::string version_name = "?";
    std::vector<std::string> sample;
    std::optional<std::string> favicon;
    std::chrono::nanoseconds latency{0};
    std::int32_t protocol = -1;
    std::int32_t online = 0;
    std::int32_t max = 0;
};

// Only text that is not JSON at all fails (InvalidData "JSON statusu: {}").
ProtoResult<StatusResponse> parse_status_json(std::string json, std::chrono::nanoseconds latency);

}  // namespace mv::protocol

#pragma once
// The launcher's everyday agent and the plain GET of a small body (a picture, a skin file) on it.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "mv/common/error.hpp"
#include "mv/http/client.hpp"

namespace mv::http {

inline constexpr std::chrono::seconds kCallLimit{30};
inline constexpr int kMaxRedirects = 10;

// The client's defaults with a 30-second limit on each whole call and error statuses delivered as
// answers; redirects, gzip and connection reuse on. `ca_file` is for tests that talk to HTTPS fakes.
AgentOptions default_agent_options(std::filesystem::path ca_file = {});
std::unique_ptr<Agent> new_agent(std::filesystem::path ca_file = {});

// A plain download of at most `limit` bytes. Errors are plain texts: the client's description, or
// "HTTP {}" for a status outside 200..299.
Result<std::string> get_bytes(const Agent& agent, std::string_view url, std::size_t limit);

}  // namespace mv::http

#pragma once
// The HTTP agent that talks to the release server for the game job.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string_view>

#include "mv/http/client.hpp"

namespace mv::release {

inline constexpr std::string_view kReleaseUserAgent = "MarvoltLauncher/0.6.1";

// Connect within 15 s, the answer's head within 30 s, the whole body within `body_timeout`; an error
// status comes back as an error carrying the status. `ca_file` is the composition's extra trusted
// authority (empty outside tests).
std::unique_ptr<http::Agent> new_release_agent(std::chrono::seconds body_timeout, const std::filesystem::path& ca_file);

}  // namespace mv::release

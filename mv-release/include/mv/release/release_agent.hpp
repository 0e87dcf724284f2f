#pragma once
// The HTTP agent that talks to the release server for the game job.

#include <chrono>
#include <memory>
#include <string_view>

#include "mv/http/client.hpp"

namespace mv::release {

inline constexpr std::string_view kReleaseUserAgent = "MarvoltLauncher/0.6.1";

// Connect within 15 s, the answer's head within 30 s, the whole body within `body_timeout`; an error
// status comes back as an error carrying the status.
std::unique_ptr<http::Agent> new_release_agent(std::chrono::seconds body_timeout);

}  // namespace mv::release

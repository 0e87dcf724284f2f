#pragma once
// Helpers of the skin commands that tests reach directly.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mv/home/config.hpp"

namespace mv::launcher {

// "task {} panicked with message {}" with the message quoted and escaped, or "task {} panicked".
std::string skin_task_panic_text(std::uint64_t task, std::optional<std::string_view> message);

// The `online` mark of the profile named by `last`, else of the only profile, else false.
bool active_profile_online(const home::Config& config);

}  // namespace mv::launcher

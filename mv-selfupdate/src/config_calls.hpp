#pragma once
// The updater's log and pauses go through its configuration, where a test may stand in for them.

#include <chrono>
#include <string_view>

#include "mv/http/retry.hpp"
#include "mv/selfupdate/check.hpp"

namespace mv::selfupdate::detail {

inline void log_line(const UpdaterConfig& config, std::string_view text) {
    if (config.log) config.log(text);
}

inline void pause(const UpdaterConfig& config, std::chrono::milliseconds delay) { http::pause(config.sleep, delay); }

}  // namespace mv::selfupdate::detail

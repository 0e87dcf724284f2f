#pragma once
// The port through which a game job reaches the Minecraft data, and the progress reports the job passes
// on. Header only, in a target of its own (mv-game-assets-port), so that the Minecraft data service
// implements it without linking the game job.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "mv/common/error.hpp"

namespace mv::game {

enum class ProgressPhase { Checking, Downloading, Installing, Assets };

struct ProgressReport {
    std::string text;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    ProgressPhase phase = ProgressPhase::Checking;
};

// Safe to call from any thread; never fails.
using ProgressSink = std::function<void(const ProgressReport&)>;

// How a game job reaches the Minecraft data. A job makes its own service and calls it on the thread that
// runs the job (its installer thread, or the console tool's own), one call at a time. `install_assets` may
// hand `progress` reports from threads of its own.
class AssetsService {
public:
    virtual ~AssetsService() = default;
    virtual bool assets_ready(std::string_view minecraft_version) = 0;
    virtual Status install_assets(std::string_view minecraft_version, const ProgressSink& progress) = 0;
};

}  // namespace mv::game

#pragma once
// What the parts of a game job share: its mode, its progress reports and its settings.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mv/common/error.hpp"
#include "mv/release/release_key.hpp"

namespace mv::game {

enum class GameJobMode { Check, Install, Repair, Assets };

// "Check", "Install", ... : the job's log text.
std::string_view game_job_mode_name(GameJobMode mode);
// "check", "install", ... : what install_start accepts and the install state shows.
std::string_view game_job_mode_state_text(GameJobMode mode);
// Exact, case-sensitive.
std::optional<GameJobMode> game_job_mode_from_state_text(std::string_view text);

enum class ProgressPhase { Checking, Downloading, Installing, Assets };
std::string_view progress_phase_text(ProgressPhase phase);  // "checking", ...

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

// Used when MARVOLT_SKIP_ASSETS is set: always ready, installs nothing.
class SkipAssetsService final : public AssetsService {
public:
    bool assets_ready(std::string_view) override { return true; }
    Status install_assets(std::string_view, const ProgressSink&) override { return {}; }
};

inline constexpr std::string_view kDefaultMinecraft = "26.3";

struct GameJobConfig {
    std::string update_base;
    std::filesystem::path game_folder;
    std::filesystem::path download_folder;
    std::string default_minecraft{kDefaultMinecraft};
    std::chrono::milliseconds retry_delay{1000};
    // How the job waits before trying again; empty: the job's thread sleeps. Tests record the waits.
    std::function<void(std::chrono::milliseconds)> sleep;
    std::filesystem::path ca_file;  // an extra trusted authority for the release server (tests' https fakes)
    std::shared_ptr<AssetsService> assets;
    std::function<void(std::string_view)> log;
    release::ReleaseKey release_key = release::builtin_release_key();
    bool release_check = true;
    GameJobMode mode = GameJobMode::Check;
};

}  // namespace mv::game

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
#include "mv/game/assets_port.hpp"
#include "mv/release/release_key.hpp"

namespace mv::game {

enum class GameJobMode { Check, Install, Repair, Assets };

// "Check", "Install", ... : the job's log text.
std::string_view game_job_mode_name(GameJobMode mode);
// "check", "install", ... : what install_start accepts and the install state shows.
std::string_view game_job_mode_state_text(GameJobMode mode);
// Exact, case-sensitive.
std::optional<GameJobMode> game_job_mode_from_state_text(std::string_view text);

std::string_view progress_phase_text(ProgressPhase phase);  // "checking", ...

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
    // Where the program last found whole is noted (the data folder); empty: nothing is noted.
    std::filesystem::path data_folder;
    // Where the Minecraft versions lie, for the look at the client jar the game loads; empty: not looked at.
    std::filesystem::path versions_folder;
    std::string default_minecraft{kDefaultMinecraft};
    std::chrono::milliseconds retry_delay{1000};
    // How the job waits before trying again; empty: the job's thread sleeps. Tests record the waits.
    std::function<void(std::chrono::milliseconds)> sleep;
    std::filesystem::path ca_file;  // an extra trusted authority for the release server (tests' https fakes)
    std::shared_ptr<AssetsService> assets;
    std::function<void(std::string_view)> log;
    release::ReleaseKey release_key = release::builtin_release_key();
    bool release_check = true;
    // Update checks are off, and the player asked for a repair: the installed release is checked whole and
    // placed anew from the release server where damaged, and the job moves to no other release (nor installs
    // one where none is).
    bool repair_only = false;
    GameJobMode mode = GameJobMode::Check;
};

}  // namespace mv::game

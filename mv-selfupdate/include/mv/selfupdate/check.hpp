#pragma once
// The update check: fetch the signed launcher manifest, then decide whether its release is newer than
// the running launcher.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "mv/common/error.hpp"
#include "mv/platform/environment.hpp"
#include "mv/release/manifest.hpp"
#include "mv/selfupdate/source.hpp"

namespace mv::selfupdate {

inline constexpr std::string_view kManifestFileName = "marvolt_launcher_latest.json";
inline constexpr std::string_view kSignatureFileName = "marvolt_launcher_latest.json.sig";
inline constexpr std::uint64_t kLauncherManifestLimit = 4 * 1024 * 1024;
inline constexpr std::uint64_t kLauncherSignatureLimit = 128;
// The one file a launcher release holds, named as the release server publishes it on every system.
inline constexpr std::string_view kLauncherExeName = release::kLauncherExe;

using Sleeper = std::function<void(std::chrono::milliseconds)>;
// Moves a file within one folder; the swap of the executable goes through it so that a test can make
// one move fail.
using FileMover = std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>;

struct UpdaterConfig {
    std::string base_url;              // never ends in "/"
    std::filesystem::path exe_path;    // the running executable; empty when unknown
    std::filesystem::path state_path;  // home/launcher-update.json
    std::filesystem::path work_dir;    // home/downloads/launcher
    std::string current_version;
    std::chrono::milliseconds retry_delay{2000};
    SelfUpdateLog log;
    release::ReleaseKey public_key{};

    // What the steps read and do on the outside, replaced by tests.
    platform::EnvReader env;        // for the disable rules
    Sleeper sleep;                  // empty: sleep for real
    FileMover move_file;            // empty: rename
    FileMover link_file;            // a second name for a file; empty: a hard link
    std::filesystem::path ca_file;  // extra trusted authority (tests' HTTPS fakes only)
};

// The launcher's folders a check works in.
struct UpdateFolders {
    std::filesystem::path home;       // holds the state file
    std::filesystem::path downloads;  // holds launcher/, the partial download
};

// The config as the launcher builds it for a check: the release base it decided at start, paths in its
// folders, the built-in release key, log lines through `log` behind "[self-update] ".
UpdaterConfig make_updater_config(SelfUpdateLog log, platform::EnvReader env, const UpdateFolders& folders,
                                  const ServiceBases& bases, std::filesystem::path exe_path);

struct PendingUpdate {
    release::Manifest manifest;
    UpdaterConfig config;
};

struct UpdateCurrent {};
// current, available, or failed with the error's chain.
using UpdateCheckOutcome = std::variant<UpdateCurrent, PendingUpdate, Error>;

UpdateCheckOutcome check_for_update(const UpdaterConfig& config);
UpdateCheckOutcome decide_update(const UpdaterConfig& config, const release::Manifest& manifest);

}  // namespace mv::selfupdate

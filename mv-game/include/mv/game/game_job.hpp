#pragma once
// One run of the game job: fetch the signed release manifest, compare it with the installed record,
// install, repair or report what it found, then make sure the Minecraft data is there.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "mv/common/error.hpp"
#include "mv/game/progress_throttle.hpp"
#include "mv/game/update_outcome.hpp"
#include "mv/game/ports.hpp"
#include "mv/release/manifest.hpp"

namespace mv::game {

inline constexpr std::string_view kManifestFileName = "marvolt_latest.json";
inline constexpr std::string_view kSignatureFileName = "marvolt_latest.json.sig";
inline constexpr std::uint64_t kSignatureLimit = 128;
inline constexpr int kFetchAttempts = 3;

enum class InstallReason { NotInstalled, NewBuild, Changed, Damaged };

struct ReleaseDecision {
    enum class Kind { Install, UpToDate, RejectedOlder };
    Kind kind = Kind::UpToDate;
    InstallReason reason = InstallReason::NotInstalled;  // for Install
    bool operator==(const ReleaseDecision&) const = default;
};

// "Install(Changed)", "UpToDate", "RejectedOlder": the job log's form.
std::string decision_debug(const ReleaseDecision& decision);
// `Available { version: "26.4", build: 7 }`: the job log's form.
std::string outcome_debug(const GameJobOutcome& outcome);

// Every field but the file hashes on disk: the releases are the same when this is true.
bool same_release(const release::Manifest& a, const release::Manifest& b);

// Each file a regular file (no link, no folder) of its recorded size, and as `play` looks at it before it
// starts the game: the player's alone, held open for writing by no other process, its digest the record's
// (taken again only where the record of files last found whole in `data` does not hold it as it stands; see
// release_program.hpp); the program runnable.
bool quick_check_installed_files(std::span<const release::FileEntry> files, const std::filesystem::path& game,
                                 const std::filesystem::path& data = {});
// With `full`, also the SHA-256 of each file, every file examined, one progress report per file.
bool verify_installed_files(bool full, std::span<const release::FileEntry> files, const std::filesystem::path& game,
                            const ProgressSink& progress, const std::filesystem::path& data = {});

// GET `address` (with the "cb" cache-breaking minute count and "Cache-Control: no-cache"), the whole
// body within `limit` bytes, trusting `ca_file` besides the system's authorities. Errors read
// "{address}: {client's text}".
Result<std::string> fetch_small_file(std::string_view address, std::uint64_t limit,
                                     const std::filesystem::path& ca_file);

// Blocks until the job ends. Progress goes to `progress` from this thread only.
Result<GameJobOutcome> run_game_job(const GameJobConfig& config, const ProgressSink& progress,
                                    const JobClock& clock = steady_job_clock());

}  // namespace mv::game

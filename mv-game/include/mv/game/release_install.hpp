#pragma once
// Bringing one verified release onto the disk: resumable download of its archive into the download
// folder (hashed while it streams), unpack and check into "staging", placement into the game folder with
// roll-back, and the installed record written last.

#include <filesystem>
#include <string>
#include <string_view>

#include "mv/common/error.hpp"
#include "mv/game/progress_throttle.hpp"
#include "mv/game/ports.hpp"
#include "mv/release/manifest.hpp"

namespace mv::game {

// A fetched manifest with the exact bytes that were signed and the signature as fetched.
struct SignedRelease {
    release::Manifest manifest;
    std::string raw;
    std::string signature;
};

inline constexpr std::string_view kStagingFolderName = "staging";
inline constexpr int kDownloadAttempts = 5;

// Error::code() of the one failure the release job tells apart by kind: the archive's SHA-256 differs
// from the signed manifest's.
inline constexpr std::string_view kChecksumMismatch = "CHECKSUM_MISMATCH";
inline constexpr std::string_view kChecksumMismatchText = "the downloaded archive does not match the signed manifest";
inline bool is_checksum_mismatch(const Error& e) { return e.has_code(kChecksumMismatch); }

// The first 16 hex digits of the archive's SHA-256: the name of its partial and complete files.
std::string archive_hash_prefix(const release::Manifest& manifest);

// Downloads the archive into `<download>/<prefix>.tar.zstd`, resuming `<prefix>.part`, in up to five
// attempts. Only a file whose size and SHA-256 match the manifest takes the archive's name.
Status download_release_archive(const GameJobConfig& config, const release::Manifest& manifest,
                                const ProgressSink& progress, const JobClock& clock);

// `installed` is the release on disk before, or null.
Status install_release(const GameJobConfig& config, const SignedRelease& release, const release::Manifest* installed,
                       const ProgressSink& progress, const JobClock& clock = steady_job_clock());

// What an installation cut off after its files were all in place left behind: the marker, the staging
// folder and the release's archive. For a release whose files all passed the full check.
void finish_interrupted_install(const GameJobConfig& config, const release::Manifest& manifest);

}  // namespace mv::game

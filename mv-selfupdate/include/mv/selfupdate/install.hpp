#pragma once
// Download of a launcher release (resumable, verified) and the staged replacement of the running
// executable, with the previous one moved back when the new one cannot be moved in.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "mv/common/error.hpp"
#include "mv/selfupdate/check.hpp"

namespace mv::selfupdate {

enum class UpdatePhase { Downloading = 0, Verifying = 1, Installing = 2 };

struct UpdateProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    UpdatePhase phase = UpdatePhase::Downloading;
    bool operator==(const UpdateProgress&) const = default;
};

using UpdateProgressFn = std::function<void(const UpdateProgress&)>;

inline constexpr std::uint64_t kDownloadChunk = 128 * 1024;
inline constexpr std::uint64_t kProgressStep = 256 * 1024;
inline constexpr std::uint64_t kArchiveBodySeconds = 1800;
inline constexpr int kDownloadAttempts = 4;

// The names the download and installation use, from the archive's digest and the process id.
struct UpdatePaths {
    std::filesystem::path partial;  // work_dir/<key>.part
    std::filesystem::path archive;  // work_dir/<key>.tar.zstd
    std::filesystem::path staging;  // work_dir/staging-<pid>
    std::string archive_url;        // base/<archive name>?v=<key>
};
UpdatePaths update_paths(const PendingUpdate& update, int pid);

// Brings the verified archive to its final name in work_dir, resuming a partial file, with up to four
// attempts and pauses of retry_delay times the attempt number.
Status download_launcher_archive(const PendingUpdate& update, const UpdatePaths& paths,
                                 const UpdateProgressFn& progress);

// The partial file, archive and staging folders of this release in work_dir, which a run that was
// killed after the swap left behind; the check calls it when the running launcher is the release.
void remove_update_leftovers(const UpdaterConfig& config, const release::Manifest& manifest);

// Downloads, verifies, unpacks, swaps the executable at config.exe_path and records the release in
// the state file. Returns the path to start (exe_path, now the new launcher). The previous executable
// stays beside it as "<name>.old-<n>" until a later start removes it.
Result<std::filesystem::path> download_and_install(const PendingUpdate& update, const UpdateProgressFn& progress);

}  // namespace mv::selfupdate

// install_release: download, unpack and check, place with roll-back, then record. The marker
// ".installing" covers every moment in which the game folder may hold a mix of two releases.

#include <fmt/format.h>

#include "mv/common/files.hpp"
#include "mv/game/file_placement.hpp"
#include "mv/game/release_install.hpp"
#include "mv/release/archive.hpp"
#include "mv/release/byte_reader.hpp"
#include "mv/release/installed.hpp"

namespace mv::game {

namespace {

namespace fs = std::filesystem;

// The staging folder goes with everything in it.
void remove_tree_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

// Drops what an earlier run left for another release; the current release's partial and complete
// archive stay for resuming and reuse.
void clean_download_folder(const fs::path& folder, std::string_view prefix) {
    remove_tree_quietly(folder / kStagingFolderName);
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    std::vector<fs::path> doomed;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.ends_with(".part") && !name.ends_with(".tar.zstd")) continue;
        if (name.size() >= 16 && name.starts_with(prefix)) continue;
        doomed.push_back(it->path());
    }
    for (const auto& p : doomed) {
        std::error_code rm;
        fs::remove(p, rm);
    }
}

// A complete archive from an earlier run is used again when its hash still matches.
bool reusable_archive(const fs::path& archive, const release::Manifest& manifest) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(archive, ec))) return false;
    auto digest = release::sha256_file(archive);
    if (digest && *digest == manifest.archive.sha256) return true;
    fs::remove(archive, ec);
    return false;
}

Status unpack(const fs::path& archive, const fs::path& staging, const release::Manifest& manifest,
              const ProgressSink& progress, const JobClock& clock) {
    remove_tree_quietly(staging);
    TRY(create_dirs(staging));
    File file = TRY(open_for_reading(archive));
    release::UniqueFd fd(file.release());
    ProgressThrottle throttle(clock);
    auto on_progress = [&](const release::ArchiveProgress& p) {
        if (!progress || !throttle.pass(p.files_done == p.files_total)) return;
        progress({fmt::format("Installing Marvolt {} ({} / {} files)", manifest.version, p.files_done, p.files_total),
                  p.bytes_done, p.bytes_total, ProgressPhase::Installing});
    };
    return with_context(release::verify_archive(std::move(fd), manifest, staging, on_progress),
                        "unpacking the release archive");
}

}  // namespace

Status install_release(const GameJobConfig& config, const SignedRelease& release, const release::Manifest* installed,
                       const ProgressSink& progress, const JobClock& clock) {
    const release::Manifest& manifest = release.manifest;
    TRY(create_dirs(config.download_folder));
    TRY(create_dirs(config.game_folder));
    const std::string prefix = archive_hash_prefix(manifest);
    clean_download_folder(config.download_folder, prefix);

    const fs::path archive = config.download_folder / (prefix + ".tar.zstd");
    if (!reusable_archive(archive, manifest)) TRY(download_release_archive(config, manifest, progress, clock));

    const fs::path staging = config.download_folder / kStagingFolderName;
    TRY(unpack(archive, staging, manifest, progress, clock));
    if (progress) progress({fmt::format("Installing Marvolt {}…", manifest.version), 0, 0, ProgressPhase::Installing});

    const fs::path marker = config.game_folder / release::kInstallingMarkerName;
    TRY(write_file(marker, "1"));
    if (auto placed = install_files(staging, config.game_folder, manifest.files, installed); !placed) {
        PlacementFailure failure = std::move(placed).error();
        if (failure.rollback_complete) {
            std::error_code ec;
            fs::remove(marker, ec);
        }
        return std::unexpected(std::move(failure.error).context("installing the game files"));
    }
    TRY(release::write_installed_manifest(config.game_folder, release.raw, release.signature));

    // The marker goes last: a run cut off while it cleans up leaves it, and the next job's full check
    // then finishes the clean-up (finish_interrupted_install).
    std::error_code ec;
    remove_tree_quietly(staging);
    fs::remove(archive, ec);
    release::remove_old_leftovers(config.game_folder);
    fs::remove(marker, ec);
    return {};
}

void finish_interrupted_install(const GameJobConfig& config, const release::Manifest& manifest) {
    const std::string prefix = archive_hash_prefix(manifest);
    clean_download_folder(config.download_folder, prefix);
    std::error_code ec;
    fs::remove(config.download_folder / (prefix + ".tar.zstd"), ec);
    fs::remove(config.download_folder / (prefix + ".part"), ec);
    fs::remove(config.game_folder / release::kInstallingMarkerName, ec);
}

}  // namespace mv::game

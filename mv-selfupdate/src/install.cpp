// Installation of a downloaded launcher release: unpack into a private staging folder through the
// archive check, put a verified copy beside the running executable, then swap the two by renames in
// one folder so that the launcher's name never points at a half-written file.

#include <vector>

#include <fmt/format.h>

#include "config_calls.hpp"
#include "mv/common/files.hpp"
#include "mv/common/sys_io.hpp"
#include "mv/common/utf8.hpp"
#include "mv/platform/leftovers.hpp"
#include "mv/release/archive.hpp"
#include "mv/selfupdate/install.hpp"
#include "mv/selfupdate/state_file.hpp"

namespace mv::selfupdate {

using detail::log_line;

namespace {

namespace fs = std::filesystem;

std::error_code move_file(const UpdaterConfig& config, const fs::path& from, const fs::path& to) {
    if (config.move_file) return config.move_file(from, to);
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
}

std::error_code link_file(const UpdaterConfig& config, const fs::path& from, const fs::path& to) {
    if (config.link_file) return config.link_file(from, to);
    std::error_code ec;
    fs::create_hard_link(from, to, ec);
    return ec;
}

// Copies the new executable beside the old one, under the launcher's own temporary name: whatever stands
// there is a leftover, replaced rather than followed. On this system the copy must also be executable: it
// takes the running executable's permission bits (rwxr-xr-x when those cannot be read), whatever the mask.
// The bytes are on the disk before the copy can be renamed over the launcher's name.
Status copy_executable(const fs::path& from, const fs::path& to, const fs::path& running) {
    unsigned mode = 0755;
    std::error_code ec;
    if (auto st = fs::status(running, ec); !ec) mode = static_cast<unsigned>(st.permissions() & fs::perms::mask);
    return copy_file(from, to, mode, Existing::Replace);
}

// "<name>.old-<n>" with the lowest n whose name is free.
fs::path free_old_name(const fs::path& folder, const std::string& name) {
    for (unsigned n = 1;; ++n) {
        fs::path candidate = folder / fmt::format("{}.old-{}", name, n);
        std::error_code ec;
        (void)fs::symlink_status(candidate, ec);
        if (ec) return candidate;
    }
}

// A process that was killed while it unpacked left its staging folder (named by its process id) behind;
// two runs never overlap, so every such folder in work_dir is a leftover.
void remove_stale_staging(const fs::path& work_dir) {
    std::error_code ec;
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(work_dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with("staging-")) stale.push_back(it->path());
    for (const auto& path : stale) fs::remove_all(path, ec);
}

// Removes the staging folder on every way out of the installation.
struct StagingCleanup {
    fs::path path;
    ~StagingCleanup() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

Result<fs::path> install_archive(const PendingUpdate& update, const UpdatePaths& paths,
                                 const UpdateProgressFn& progress) {
    const UpdaterConfig& config = update.config;
    const release::Manifest& manifest = update.manifest;
    const release::FileEntry& file = manifest.files.front();

    remove_stale_staging(config.work_dir);
    TRY(create_dirs(paths.staging));
    StagingCleanup cleanup{paths.staging};

    std::uint64_t total = 0;
    for (const auto& entry : manifest.files) total += entry.size;
    if (progress) progress({0, total, UpdatePhase::Installing});

    File archive = TRY(open_for_reading(paths.archive));
    if (auto checked = release::verify_archive(release::UniqueFd(archive.release()), manifest, paths.staging,
                                               [](const release::ArchiveProgress&) {});
        !checked)
        return std::unexpected(std::move(checked).error().context("rozpakowanie archiwum launchera"));

    const fs::path new_exe = paths.staging / kLauncherExeName;
    const fs::path folder = config.exe_path.parent_path();
    if (folder.empty()) return fail("the launcher folder is unknown");
    const std::string name = utf8::replace_invalid(config.exe_path.filename().string());
    const int pid = sys::process_id();

    const fs::path copy = folder / fmt::format("{}.new-{}", name, pid);
    // What a copy killed part-way in an earlier run left beside its ".new-" name.
    platform::remove_interrupted_writes(
        folder, [prefix = name + ".new-"](std::string_view target) { return target.starts_with(prefix); });
    if (auto copied = copy_executable(new_exe, copy, config.exe_path); !copied)
        // A copy that failed part-way stays for the next start's clean-up.
        return std::unexpected(std::move(copied).error().context(
            "no permission to write to {} (move the launcher to a folder you can write to)", folder.string()));

    if (TRY(release::sha256_file(copy)) != file.sha256) {
        remove_quietly(copy);
        return fail("the copied file does not match the checksum");
    }

    // The previous executable takes its ".old" name as a second link where the file system allows one,
    // and the copy then takes the launcher's name in one rename: a process killed at any moment of the
    // swap leaves a whole launcher under that name. Moving the running file aside first works
    // everywhere but has a moment with no launcher at all, so it is only the fallback.
    const fs::path old = free_old_name(folder, name);
    const bool linked = !link_file(config, config.exe_path, old);
    if (!linked) {
        if (auto moved = move_file(config, config.exe_path, old)) {
            remove_quietly(copy);
            return std::unexpected(os_error(moved).context("cannot move the running launcher aside"));
        }
    }
    if (auto moved_in = move_file(config, copy, config.exe_path)) {
        // A linked previous launcher never left its name; only the extra link goes.
        bool restored = true;
        if (linked) remove_quietly(old);
        else restored = !move_file(config, old, config.exe_path);
        remove_quietly(copy);
        return std::unexpected(os_error(moved_in).context("cannot write the new launcher (the previous one {})",
                                                          restored ? "was restored" : "stays next to it as .old"));
    }

    if (progress) progress({total, total, UpdatePhase::Installing});
    return config.exe_path;
}

}  // namespace

void remove_update_leftovers(const UpdaterConfig& config, const release::Manifest& manifest) {
    const UpdatePaths paths = update_paths(PendingUpdate{manifest, config}, 0);
    remove_quietly(paths.partial);
    remove_quietly(paths.archive);
    remove_stale_staging(config.work_dir);
}

UpdatePaths update_paths(const PendingUpdate& update, int pid) {
    const release::ArchiveInfo& archive = update.manifest.archive;
    const std::string key = archive.sha256.substr(0, 16);
    std::string_view base = update.config.base_url;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    const fs::path& work = update.config.work_dir;
    return UpdatePaths{
        .partial = work / fmt::format("{}.part", key),
        .archive = work / fmt::format("{}.tar.zstd", key),
        .staging = work / fmt::format("staging-{}", pid),
        .archive_url = fmt::format("{}/{}?v={}", base, archive.name, key),
    };
}

Result<fs::path> download_and_install(const PendingUpdate& update, const UpdateProgressFn& progress) {
    const UpdaterConfig& config = update.config;
    const release::Manifest& manifest = update.manifest;
    if (self_update_disabled(config.env, config.exe_path)) return fail("self-update is disabled");
    if (manifest.files.size() != 1 || manifest.files.front().path != kLauncherExeName)
        return fail("the launcher manifest has disallowed files (only {} is expected)", kLauncherExeName);
    log_line(config, fmt::format("downloading launcher {} (build {})", manifest.version, manifest.build));
    TRY(create_dirs(config.work_dir));

    const UpdatePaths paths = update_paths(update, sys::process_id());
    bool have_archive = false;
    if (is_plain_file(paths.archive)) {
        auto digest = release::sha256_file(paths.archive);
        have_archive = digest && *digest == manifest.archive.sha256;
    }
    if (!have_archive) {
        remove_quietly(paths.archive);
        TRY(download_launcher_archive(update, paths, progress));
    }

    const fs::path started = TRY(install_archive(update, paths, progress));

    const release::FileEntry& file = manifest.files.front();
    TRY(write_state_file(config.state_path, State{manifest.build, manifest.version, file.sha256}));
    remove_quietly(paths.archive);
    log_line(config, fmt::format("installed launcher {} (build {})", manifest.version, manifest.build));
    return started;
}

}  // namespace mv::selfupdate

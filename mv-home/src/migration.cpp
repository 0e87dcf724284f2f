#include "mv/home/migration.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "mv/common/file.hpp"
#include "mv/common/files.hpp"
#include "mv/common/utf8.hpp"
#include "mv/platform/leftovers.hpp"
#include "detail.hpp"

namespace mv::home {

using detail::something_exists;

namespace {

struct Entry {
    fs::path path;
    fs::path name;
    bool folder = false;  // else a regular file
};

std::string name_text(const fs::path& name) {
    const auto bytes = name.u8string();
    return std::string(bytes.begin(), bytes.end());
}

// The folders and regular files in `folder`, in the order the system lists them; links and anything that
// cannot be read are left out. None when the folder cannot be listed.
std::optional<std::vector<Entry>> listing(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    std::vector<Entry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code st_ec;
        const auto st = it->symlink_status(st_ec);
        if (st_ec || fs::is_symlink(st)) continue;
        if (fs::is_directory(st) || fs::is_regular_file(st))
            entries.push_back({it->path(), it->path().filename(), fs::is_directory(st)});
    }
    return entries;
}

// A copy killed part-way leaves only its temporary file beside its target. Those of ended processes go
// before the folder is copied into again, so that the walk ends with no trace of the earlier one.
void remove_interrupted_copies(const std::vector<Entry>& entries, const fs::path& target) {
    std::set<std::string, std::less<>> parts;
    for (const auto& entry : entries)
        if (!entry.folder) parts.insert(temporary_target_part(name_text(entry.name)));
    platform::remove_interrupted_writes(target, [&parts](std::string_view part) { return parts.contains(part); });
}

// Top-level folders of the old layout that hold nothing worth carrying over.
constexpr std::array<std::string_view, 5> kSkippedFolders = {"logs", "cache", "packs", "updates", "downloads"};

bool skipped_top_level_file(const std::string& name) {
    std::string lower = utf8::ascii_lower(name);
    return (lower.starts_with("client-") && lower.ends_with(".jar")) || lower.ends_with(".part");
}

// A folder of another user's in the old folder holds nothing of the player's to carry over; the target
// folder is made once, and its files copied after.
void copy_folder(const fs::path& source, const fs::path& target, CopyBatch& batch) {
    if (!is_own_folder(source) || !create_dirs(target)) return;
    copy_tree(source, target, batch);
}

// Never over anything at the target, a link included: the new folder's own files win, and nothing is
// written through a name planted there. What the batch refuses (another user's file, one with a second
// name) is left out.
void copy_one_file(const fs::path& source, const fs::path& target, CopyBatch& batch) {
    if (something_exists(target)) return;
    (void)batch.add(source, target);
}

}  // namespace

void copy_tree(const fs::path& source, const fs::path& target, CopyBatch& batch) {
    const auto entries = listing(source);
    if (!entries) return;
    remove_interrupted_copies(*entries, target);
    for (const auto& entry : *entries) {
        if (entry.folder) copy_folder(entry.path, target / entry.name, batch);
        else copy_one_file(entry.path, target / entry.name, batch);
    }
}

std::vector<std::string> migrate_legacy_home(const Layout& layout) {
    if (layout.env_if_set(kHomeEnv) || layout.env_if_set(kDataDirEnv)) return {};
    const fs::path legacy = layout.roaming_dir() / kLegacyFolderName;
    const fs::path data = layout.data_dir();
    const fs::path marker = data / kMigrationMarker;
    if (something_exists(marker)) return {};
    std::error_code ec;
    if (!fs::is_directory(fs::status(legacy, ec)) || ec) return {};
    if (legacy == data) return {};
    if (!create_dirs(data)) return {};
    const auto entries = listing(legacy);
    if (!entries) return {};
    remove_interrupted_copies(*entries, data);

    // Every copy lands after one sync of the file system rather than one flush each (see CopyBatch).
    CopyBatch batch(data);
    for (const auto& entry : *entries) {
        const std::string name = name_text(entry.name);
        if (entry.folder) {
            if (std::find(kSkippedFolders.begin(), kSkippedFolders.end(), name) != kSkippedFolders.end()) continue;
            copy_folder(entry.path, data / entry.name, batch);
        } else if (!skipped_top_level_file(name)) {
            copy_one_file(entry.path, data / entry.name, batch);
        }
    }
    auto landed = batch.land();
    // Not synced: without the marker a later start walks again and keeps what landed.
    if (!landed) return {};
    // Written also when nothing was copied: the walk ran, so it never needs to run again.
    (void)write_file(marker, fmt::format("migrated from {}\n", legacy.string()));
    std::vector<std::string> copied;
    copied.reserve(landed->size());
    for (const auto& target : *landed) copied.push_back(target.string());
    return copied;
}

}  // namespace mv::home

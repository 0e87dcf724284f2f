#include "mv/home/migration.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "mv/common/file.hpp"
#include "mv/common/files.hpp"
#include "mv/common/utf8.hpp"
#include "mv/platform/leftovers.hpp"
#include "detail.hpp"

namespace mv::home {

using detail::something_exists;

namespace {

enum class Kind { Folder, File, Link, Other };

struct Entry {
    fs::path path;
    fs::path name;
    Kind kind = Kind::File;
};

std::string name_text(const fs::path& name) {
    const auto bytes = name.u8string();
    return std::string(bytes.begin(), bytes.end());
}

// Everything in `folder`, in the order the system lists them; an entry whose kind cannot be read is left
// out. The error when the folder cannot be listed to its end: what its files are is then unknown.
Result<std::vector<Entry>> listing(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    std::vector<Entry> entries;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        // The kind the listing gave, where the file system gives one: a look at each of thousands of files
        // costs the first start a call each. Only where it gives none is the entry looked at, not followed.
        std::error_code st_ec;
        Kind kind = Kind::Other;
        if (it->is_symlink(st_ec)) kind = Kind::Link;
        else if (!st_ec && it->is_directory(st_ec)) kind = Kind::Folder;
        else if (!st_ec && it->is_regular_file(st_ec)) kind = Kind::File;
        if (st_ec) continue;
        entries.push_back({it->path(), it->path().filename(), kind});
    }
    if (ec) return std::unexpected(Error(ec.message()).with_detail(ec.value()));
    return entries;
}

// A folder that cannot be listed holds files of the player's that have not arrived: the walk fails, and the
// next start lists it again (once the player has let it be read, say).
void note_unlisted(Walk& walk, const fs::path& folder, const Error& error) {
    walk.left_out.push_back({folder, fmt::format("the folder cannot be listed ({})", error.display()), true});
}

// A copy killed part-way leaves only its temporary file beside its target. Those of ended processes go
// before the folder is copied into again, so that the walk ends with no trace of the earlier one.
void remove_interrupted_copies(const std::vector<Entry>& entries, const fs::path& target) {
    std::set<std::string, std::less<>> parts;
    for (const auto& entry : entries)
        if (entry.kind == Kind::File) parts.insert(temporary_target_part(name_text(entry.name)));
    platform::remove_interrupted_writes(target, [&parts](std::string_view part) { return parts.contains(part); });
}

// Top-level folders of the old layout that hold nothing worth carrying over.
constexpr std::array<std::string_view, 5> kSkippedFolders = {"logs", "cache", "packs", "updates", "downloads"};

bool skipped_top_level_file(const std::string& name) {
    std::string lower = utf8::ascii_lower(name);
    return (lower.starts_with("client-") && lower.ends_with(".jar")) || lower.ends_with(".part");
}

// Whether an error is the file's own rather than the machine's: a refusal of the copy's, or what the
// file or its place is (unreadable, gone, taken by something else). Another try would meet it again, so
// the file is left out. Anything else (no room, a quota, a size limit, an I/O error) may pass once the
// machine is mended, so the copy is made again at the next start.
bool of_the_file(const Error& error) {
    if (!error.code().empty() || error.detail() == 0) return true;
    switch (error.detail()) {
        case EACCES:
        case EPERM:
        case ENOENT:
        case ENOTDIR:
        case EISDIR:
        case EEXIST:
        case ELOOP:
        case ENAMETOOLONG: return true;
        default: return false;
    }
}

void note(Walk& walk, const fs::path& path, const Error& error) {
    walk.left_out.push_back({path,
                             error.code() == CopyBatch::kNotRegular ? "it is not a regular file" : error.display(),
                             !of_the_file(error)});
}

// A folder of another user's in the old folder holds nothing of the player's to carry over; the target
// folder is made once, and its files copied after.
void copy_folder(const fs::path& source, const fs::path& target, Walk& walk) {
    if (!is_own_folder(source)) {
        walk.left_out.push_back({source, "it is another user's folder, so nothing in it is copied"});
        return;
    }
    if (auto made = create_dirs(target); !made) {
        note(walk, source, made.error());
        return;
    }
    copy_tree(source, target, walk);
}

// Never over anything at the target, a link included: the new folder's own files win, and nothing is
// written through a name planted there; such a file is not one to copy. What the batch refuses (another
// user's file, one others could write) is left out.
void copy_one(const Entry& entry, const fs::path& target, Walk& walk) {
    if (something_exists(target)) return;
    if (entry.kind == Kind::Link) {
        ++walk.refused;
        walk.left_out.push_back({entry.path, "it is a symbolic link"});
        return;
    }
    if (auto added = walk.batch.add(entry.path, target); !added) {
        ++walk.refused;
        note(walk, entry.path, added.error());
        return;
    }
    ++walk.added;
}

// Past this many lines of files left out, one count per reason: a folder of thousands says what it says
// without burying the rest of the log.
constexpr std::size_t kLinesEach = 20;

constexpr std::string_view kTriesAgain = "; the next start tries again";

std::string line_for(const LeftOut& l) {
    if (l.failed)
        return fmt::format("{} could not be copied from the old data folder: {}{}", l.path.string(), l.reason,
                           kTriesAgain);
    return fmt::format("{} is not copied from the old data folder: {}", l.path.string(), l.reason);
}

std::string count_line(const LeftOut& first, std::size_t n) {
    if (first.failed)
        return fmt::format("... and {} more files could not be copied: {}{}", n, first.reason, kTriesAgain);
    return fmt::format("... and {} more files left out: {}", n, first.reason);
}

// The copies that failed come first: those are the player's files that have not arrived yet.
std::vector<std::string> left_out_lines(std::vector<LeftOut> left_out) {
    std::stable_partition(left_out.begin(), left_out.end(), [](const LeftOut& l) { return l.failed; });
    std::vector<std::string> lines;
    std::vector<std::pair<const LeftOut*, std::size_t>> more;  // the first of each reason, and how many
    for (std::size_t i = 0; i < left_out.size(); ++i) {
        const LeftOut& l = left_out[i];
        if (i < kLinesEach) {
            lines.push_back(line_for(l));
            continue;
        }
        auto same = std::find_if(more.begin(), more.end(), [&l](const auto& m) {
            return m.first->failed == l.failed && m.first->reason == l.reason;
        });
        if (same == more.end()) more.push_back({&l, 1});
        else ++same->second;
    }
    for (const auto& [first, n] : more) lines.push_back(count_line(*first, n));
    return lines;
}

}  // namespace

void copy_tree(const fs::path& source, const fs::path& target, Walk& walk) {
    const auto entries = listing(source);
    if (!entries) {
        note_unlisted(walk, source, entries.error());
        return;
    }
    remove_interrupted_copies(*entries, target);
    for (const auto& entry : *entries) {
        if (entry.kind == Kind::Folder) copy_folder(entry.path, target / entry.name, walk);
        else copy_one(entry, target / entry.name, walk);
    }
}

Migration migrate_legacy_home(const Layout& layout) {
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
    if (!entries) {
        Migration unlisted;
        unlisted.again = true;
        unlisted.log_lines.push_back(fmt::format("the old data folder {} cannot be listed ({}){}", legacy.string(),
                                                 entries.error().display(), kTriesAgain));
        return unlisted;
    }
    remove_interrupted_copies(*entries, data);

    // Every copy lands after one sync of the file system rather than one flush each (see CopyBatch).
    CopyBatch batch(data);
    Walk walk{batch, 0, 0, {}};
    for (const auto& entry : *entries) {
        const std::string name = name_text(entry.name);
        if (entry.kind == Kind::Folder) {
            if (std::find(kSkippedFolders.begin(), kSkippedFolders.end(), name) != kSkippedFolders.end()) continue;
            copy_folder(entry.path, data / entry.name, walk);
        } else if (!skipped_top_level_file(name)) {
            copy_one(entry, data / entry.name, walk);
        }
    }
    const CopyBatch::Landing landing = batch.land();
    for (const auto& failed : landing.failed) walk.left_out.push_back({failed.source, failed.error.display(), true});

    Migration migration;
    migration.copied.reserve(landing.landed.size());
    for (const auto& target : landing.landed) migration.copied.push_back(target.string());
    // A copy whose name something else took meanwhile was not one to make after all.
    const std::size_t taken = walk.added - landing.landed.size() - landing.failed.size();
    migration.found = walk.added + walk.refused - taken;
    migration.again = landing.unsynced.has_value() || std::any_of(walk.left_out.begin(), walk.left_out.end(),
                                                                  [](const LeftOut& l) { return l.failed; });
    migration.log_lines = left_out_lines(std::move(walk.left_out));
    if (landing.unsynced)
        migration.log_lines.push_back(fmt::format(
            "the copies from the old data folder could not be synced to the disk: {}; the next start tries again",
            *landing.unsynced));
    if (migration.found != 0)
        migration.log_lines.push_back(
            fmt::format("copied {} of {} files from the old data folder", migration.copied.size(), migration.found));
    // Written also when nothing was copied: the walk ran, so it never needs to run again. Not written while a
    // copy is missing for a reason of the machine: the next start walks again and keeps what landed.
    if (!migration.again) (void)write_file(marker, fmt::format("migrated from {}\n", legacy.string()));
    return migration;
}

}  // namespace mv::home

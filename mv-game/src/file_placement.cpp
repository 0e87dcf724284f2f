#include "mv/game/file_placement.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "mv/common/files.hpp"
#include "mv/common/utf8.hpp"
#include "mv/game/release_program.hpp"
#include "mv/home/content_trust.hpp"
#include "mv/platform/leftovers.hpp"

namespace mv::game {

namespace fs = std::filesystem;

namespace {

struct Move {
    fs::path target;
    std::optional<fs::path> aside;  // none: nothing stood at the target
};

bool exists_at(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

bool already_current(const fs::path& target, const release::FileEntry& entry) {
    if (!installed_file_fits(target, entry.size)) return false;
    // A file stays only where `play` would use it (the player's alone, nobody holding it open for writing, its
    // digest the record's, the program runnable), else it is placed anew with the archive's mode.
    CheckedFiles hashed{fs::path()};
    return release_file_whole(target, entry, hashed);
}

Status move_file(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) return std::unexpected(os_error(ec));
    return {};
}

// A rename can fail across file systems (a staging folder on another volume); a copy then stands in. What
// stands at the target was moved aside before, so anything there now is replaced, never followed; the copy
// keeps the staged file's mode, which carries the archive's executable bit.
Status place_staged(const fs::path& staged, const fs::path& target) {
    if (move_file(staged, target)) return {};
    std::error_code ec;
    const auto status = fs::symlink_status(staged, ec);
    const unsigned mode = ec ? 0644u : static_cast<unsigned>(status.permissions() & fs::perms::mask);
    TRY(copy_file(staged, target, mode, Existing::Replace));
    fs::remove(staged, ec);
    if (ec) return std::unexpected(os_error(ec));
    return {};
}

// A copy killed part-way leaves only its temporary file beside its target. In each folder that takes the
// release's files, those of ended processes go once, before anything is placed there.
class InterruptedCopies {
public:
    // A long name's temporary carries only its cut form (temporary_target_part): that is what is matched.
    InterruptedCopies(const fs::path& game, std::span<const release::FileEntry> files) {
        for (const auto& entry : files) {
            const fs::path target = game / entry.path;
            const auto name = target.filename().u8string();
            const std::string part = temporary_target_part(std::string(name.begin(), name.end()));
            targets_.insert(target.parent_path() / fs::path(std::u8string(part.begin(), part.end())));
        }
    }

    void remove_once(const fs::path& folder) {
        if (!swept_.insert(folder).second) return;
        platform::remove_interrupted_writes(folder, [&](std::string_view part) {
            return targets_.contains(folder / fs::path(std::u8string(part.begin(), part.end())));
        });
    }

private:
    std::set<fs::path> targets_;
    std::set<fs::path> swept_;
};

// Newest first, so a target moved twice ends with what stood there first.
bool roll_back(const std::vector<Move>& journal) {
    bool complete = true;
    for (auto it = journal.rbegin(); it != journal.rend(); ++it) {
        std::error_code ec;
        if (exists_at(it->target)) {
            fs::remove(it->target, ec);
            if (ec) complete = false;
        }
        if (it->aside && !move_file(*it->aside, it->target)) complete = false;
    }
    return complete;
}

Status place_new_files(const fs::path& staging, const fs::path& game, std::span<const release::FileEntry> files,
                       std::vector<Move>& journal) {
    InterruptedCopies interrupted(game, files);
    for (const auto& entry : files) {
        const fs::path target = game / entry.path;
        interrupted.remove_once(target.parent_path());
        if (already_current(target, entry)) continue;
        const fs::path parent = target.parent_path();
        if (auto made = create_dirs(parent); !made)
            return std::unexpected(std::move(made).error().context("creating directory {}", parent.string()));
        std::optional<fs::path> aside;
        if (exists_at(target)) {
            aside = next_old_name(target);
            if (auto moved = move_file(target, *aside); !moved)
                return std::unexpected(std::move(moved).error().context("moving {} aside", target.string()));
        }
        journal.push_back({target, aside});
        if (auto placed = place_staged(staging / entry.path, target); !placed)
            return std::unexpected(std::move(placed).error().context("installing {}", entry.path));
    }
    return {};
}

Status set_obsolete_aside(const fs::path& game, std::span<const release::FileEntry> files,
                          const release::Manifest& installed, std::vector<Move>& journal) {
    for (const auto& old : installed.files) {
        bool listed = false;
        for (const auto& entry : files)
            if (utf8::ascii_iequal(entry.path, old.path)) {
                listed = true;
                break;
            }
        if (listed) continue;
        const fs::path target = game / old.path;
        if (!is_plain_file(target, Links::Refuse)) continue;
        const fs::path aside = next_old_name(target);
        if (auto moved = move_file(target, aside); !moved)
            return std::unexpected(std::move(moved).error().context("removing the obsolete file {}", old.path));
        journal.push_back({target, aside});
    }
    return {};
}

void remove_emptied_folders(const fs::path& game, const release::Manifest& installed) {
    for (const auto& old : installed.files) {
        fs::path folder = (game / old.path).parent_path();
        while (folder != game && folder.native().size() > game.native().size()) {
            std::error_code ec;
            // Removes only an empty folder; anything else ends this walk.
            if (!fs::remove(folder, ec) || ec) break;
            folder = folder.parent_path();
        }
    }
}

}  // namespace

bool installed_file_fits(const fs::path& path, std::uint64_t size) {
    if (plain_file_size(path, Links::Refuse) != size) return false;
    auto file = open_for_reading(path, Links::Refuse);
    return file && !home::foreign_content(*file, home::FilePlace::LauncherFolders);
}

fs::path next_old_name(const fs::path& path) {
#ifdef _WIN32
    // Windows names are UTF-16 and always whole: the suffix goes on as it is.
    for (unsigned long n = 1;; ++n) {
        fs::path candidate = path;
        candidate += fmt::format(".old-{}", n);
        if (!exists_at(candidate)) return candidate;
    }
#else
    const std::string name = utf8::replace_invalid(path.filename().native());
    for (unsigned long n = 1;; ++n) {
        fs::path candidate = path.parent_path() / fmt::format("{}.old-{}", name, n);
        if (!exists_at(candidate)) return candidate;
    }
#endif
}

PlacementResult install_files(const fs::path& staging, const fs::path& game, std::span<const release::FileEntry> files,
                              const release::Manifest* installed) {
    std::vector<Move> journal;
    Status placed = place_new_files(staging, game, files, journal);
    if (placed && installed) placed = set_obsolete_aside(game, files, *installed, journal);
    if (!placed) {
        const bool complete = roll_back(journal);
        return std::unexpected(PlacementFailure{std::move(placed).error(), complete});
    }
    if (installed) remove_emptied_folders(game, *installed);
    return {};
}

}  // namespace mv::game

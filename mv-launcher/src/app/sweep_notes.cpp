#include "mv/launcher/app/sweep_notes.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ranges>
#include <unordered_set>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <fmt/format.h>

#include "mv/common/file.hpp"
#include "mv/common/files.hpp"
#include "mv/common/others_access.hpp"
#include "mv/common/sys_io.hpp"
#include "mv/common/user_text.hpp"
#include "mv/home/layout.hpp"
#include "mv/launcher/app/start_folders.hpp"
#include "mv/platform/data_protection.hpp"
#include "mv/platform/leftovers.hpp"

namespace mv::launcher {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kPendingLimit = 64 * 1024;
constexpr std::string_view kNoteInTheWay = "note-in-the-way";
// Raised when a build must go through every launcher folder once more, whatever an older build left: this one
// gives what others could write a new file, and the files the launcher reads a new one once, while older
// builds narrowed files in place and what they held may have been written since through a descriptor another
// user kept; walk 4 gives the release's program and code their new files too; walk 5 goes through what the game
// writes in the data folder and in a game folder the player chose.
constexpr std::string_view kWalkVersion = "walk 5";
// Before a folder's files that others could write get their new files: a start killed then still names them.
constexpr std::string_view kNewFileMark = "new file: ";
// What those new files left out that chose what runs: said in the same refusal.
constexpr std::string_view kLeftOutMark = "left out: ";
constexpr std::string_view kNoModesMark = "keeps no modes: ";

// The lines of one of the player's own records, or nothing where there is none of theirs. A record others could
// write says nothing either: what it holds may be theirs, and without it the start does more, never less.
std::vector<std::string> record_lines(const fs::path& record) {
    auto file = open_for_reading(record, Links::Refuse);
    if (!file) return {};
    auto mine = file->is_mine();
    if (!mine || !*mine) return {};
#ifndef _WIN32
    const auto access = others_access(file->fd(), Reach::Write);
    if (!access || access->write) return {};
#endif
    std::string text;
    char buf[4096];
    for (;;) {
        auto n = file->read_some(buf, sizeof buf);
        if (!n || *n == 0 || text.size() + *n > kPendingLimit) break;
        text.append(buf, *n);
    }
    std::vector<std::string> lines;
    for (const auto line : std::views::split(text, '\n'))
        lines.emplace_back(std::string_view(line.begin(), line.end()));
    return lines;
}

#ifndef _WIN32
constexpr std::string_view kAsideMark = ".set-aside-";
// Names another start of the player's own could take while this one sets aside: far beyond any.
constexpr unsigned kTakenMeanwhile = 100;

const char* kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "folder";
    if (S_ISLNK(mode)) return "link";
    if (S_ISREG(mode)) return "file";
    return "special file";
}
#endif

// What stands at a note's name and is not a file of the player's (another user's folder, link or file; a
// folder of the player's) is not the launcher's to write over or empty, nor a reason to stop: it is set aside
// as "{name}.set-aside-{n}", a name the launcher never reads, as the once-over sets aside whatever else of
// theirs it meets. The line that says so, or none where nothing was in the way.
Result<std::optional<std::string>> set_aside_at(const fs::path& note) {
#ifndef _WIN32
    struct stat st {};
    if (::lstat(note.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return std::unexpected(os_error(errno));
    }
    if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) return std::nullopt;
    const std::string what = fmt::format("a {} of {}", kind_of(st.st_mode), describe_user(st.st_uid));
    std::unordered_set<std::string> taken;
    std::error_code ec;
    for (fs::directory_iterator it(note.parent_path(), ec), end; !ec && it != end; it.increment(ec))
        taken.insert(it->path().filename().string());
    const std::string name = note.filename().string();
    for (unsigned n = 1, refused = 0;; ++n) {
        const std::string aside = fmt::format("{}{}{}", name, kAsideMark, n);
        if (taken.contains(aside)) continue;
        if (sys::rename_no_replace(note, note.parent_path() / aside) == 0)
            return fmt::format("set aside {}, {}, as {}", note.string(), what, aside);
        const int err = errno;
        if (err != EEXIST || ++refused > kTakenMeanwhile)
            return std::unexpected(Error(fmt::format("{} is {}, and it could not be set aside ({})", note.string(),
                                                     what, os_error(err).display()))
                                       .with_code(kNoteInTheWay)
                                       .with_detail(err));
    }
#else
    // The profile's access lists keep others out of the launcher's folders there.
    (void)note;
    return std::nullopt;
#endif
}

// What a start killed while it wrote one of its records left under a temporary name.
void remove_interrupted_records(const fs::path& place) {
    platform::remove_interrupted_writes(
        place, [](std::string_view target) { return target == kSweepPending || target == kSweepDone; });
}

struct Pending {
    std::vector<fs::path> folders;
    Status recorded;
};

// The folders still to go through, `adding` among them; the record is written only when it gains one.
Pending pending_with(const fs::path& record, const std::vector<fs::path>& own, std::span<const std::size_t> adding,
                     std::vector<std::string>& said) {
    Pending pending{pending_sweeps(record, own), {}};
    const std::size_t recorded = pending.folders.size();
    for (const std::size_t index : adding)
        if (index < own.size() && std::ranges::find(pending.folders, own[index]) == pending.folders.end())
            pending.folders.push_back(own[index]);
    if (pending.folders.size() != recorded) pending.recorded = record_pending(record, pending.folders, said);
    return pending;
}

bool cannot_keep_anything(const Error& error) {
    const int err = error.detail();
    return err == EACCES || err == EPERM || err == EROFS;
}

// What makes a record that could not be written writable again, by why: room helps only a full disk, and a
// folder swapped for a link since the start's look (by whoever could write beside it) is no longer the one
// the launcher keeps its records in.
std::string step_for_note(const fs::path& place, const Error& error) {
    std::error_code ec;
    if (fs::is_symlink(place, ec))
        return fmt::format(
            "{} is a link now, not the folder the launcher looked at: put the folder back at its name, then start "
            "again.",
            place.string());
    const int err = error.detail();
#ifdef EDQUOT
    if (err == EDQUOT) return "Make room on the disk, then start again.";
#endif
    if (err == ENOSPC) return "Make room on the disk, then start again.";
    return "Start again once it can be written.";
}

}  // namespace

// Where the records are kept: the data folder, else, where the player made it read-only, the key's folder
// (private to the player as well, and closed by the same start), so that a kill between the closing and the
// once-over is finished by the next start there too.
std::vector<fs::path> record_folders(const home::Layout& layout, const platform::EnvReader& env) {
    std::vector<fs::path> folders{layout.data_dir()};
#ifndef _WIN32
    if (auto key = platform::default_protection_key_file(env); key && key->parent_path() != layout.data_dir())
        folders.push_back(key->parent_path());
#else
    (void)env;
#endif
    return folders;
}

// The folders a killed start left to go through, as the lines of the player's own record; only the
// launcher's folders count, whatever the record says.
std::vector<fs::path> pending_sweeps(const fs::path& record, const std::vector<fs::path>& own) {
    std::vector<fs::path> folders;
    for (const auto& line : record_lines(record)) {
        const fs::path folder(line);
        if (std::ranges::find(own, folder) != own.end()) folders.push_back(folder);
    }
    return folders;
}

std::vector<std::string> pending_new_files(const fs::path& record) {
    std::vector<std::string> files;
    for (const auto& line : record_lines(record))
        if (line.starts_with(kNewFileMark)) files.emplace_back(line.substr(kNewFileMark.size()));
    return files;
}

std::vector<std::string> pending_left_out(const fs::path& record) {
    std::vector<std::string> left_out;
    for (const auto& line : record_lines(record))
        if (line.starts_with(kLeftOutMark)) left_out.emplace_back(line.substr(kLeftOutMark.size()));
    return left_out;
}

Status record_pending(const fs::path& record, const std::vector<fs::path>& folders, std::vector<std::string>& said) {
    return record_pending(record, folders, pending_new_files(record), pending_left_out(record), said);
}

// Written whole under a temporary name and renamed over: whatever a kill interrupts, the record that stands is
// the one before or the one after, never an empty or partly written one.
Status record_pending(const fs::path& record, const std::vector<fs::path>& folders,
                      const std::vector<std::string>& new_files, const std::vector<std::string>& left_out,
                      std::vector<std::string>& said) {
    std::string text;
    for (const auto& folder : folders) text += folder.string() + "\n";
    for (const auto& file : new_files) text += fmt::format("{}{}\n", kNewFileMark, file);
    for (const auto& line : left_out) text += fmt::format("{}{}\n", kLeftOutMark, line);
    // A data folder not made yet (one of its own variable's) is made now: the record must stand before the
    // home folders are closed.
    TRY(create_dirs(record.parent_path()));
    remove_interrupted_records(record.parent_path());
    auto aside = TRY(set_aside_at(record));
    if (aside) said.push_back(std::move(*aside));
    return write_file_atomic(record, text, 0600);
}

void take_away_pending(const fs::path& record, std::vector<std::string>& said) {
    // Once the folders are private nobody else adds a name there; what another user left at the name before
    // is set aside rather than kept in the way.
    auto aside = set_aside_at(record);
    if (aside && *aside) said.push_back(std::move(**aside));
    else if (aside) (void)remove_leftover(record);
}

SweepDone sweep_done(const std::vector<fs::path>& places) {
    SweepDone done;
    for (const auto& place : places) {
        const auto lines = record_lines(place / kSweepDone);
        if (lines.empty() || lines.front() != kWalkVersion) continue;
        done.this_walk = true;
        for (const auto& line : lines)
            if (line.starts_with(kNoModesMark)) done.no_modes.emplace_back(line.substr(kNoModesMark.size()));
        break;
    }
    return done;
}

// Whether a folder that keeps no modes has been gone through once: itself, or the folder it lies in, which
// others could not add to since (a fixed folder the launcher made after that once-over holds only its own).
bool gone_through_once(const SweepDone& done, const fs::path& folder) {
    return std::ranges::find(done.no_modes, folder) != done.no_modes.end() ||
           std::ranges::find(done.no_modes, folder.parent_path()) != done.no_modes.end();
}

// Written whole, in the first of `places` that keeps it; a folder that keeps nothing leaves it to the next
// start, which then goes through the folders once more.
void note_sweep_done(const std::vector<fs::path>& places, const SweepDone& done, std::vector<std::string>& said) {
    std::string text = std::string(kWalkVersion) + "\n";
    for (const auto& folder : done.no_modes) text += std::string(kNoModesMark) + folder.string() + "\n";
    for (const auto& place : places) {
        // A first start makes the data folder here, as the record does: what it holds from now on is this
        // build's doing.
        auto written = create_dirs(place);
        if (written) {
            remove_interrupted_records(place);
            if (auto aside = set_aside_at(place / kSweepDone); !aside) written = std::unexpected(aside.error());
            else if (*aside) said.push_back(std::move(**aside));
        }
        if (written) written = write_file_atomic(place / kSweepDone, text, 0600);
        if (written || !cannot_keep_anything(written.error())) return;
    }
}

Status record_folders_to_sweep(const platform::EnvReader& env, std::span<const std::size_t> own_indices,
                               std::vector<std::string>& said) {
    const home::Layout layout(env);
    const auto own = own_folders(layout, env);
    const auto places = record_folders(layout, env);
    // A folder that keeps no modes and was gone through once is not closed by any start: nothing to record.
    const SweepDone done = sweep_done(places);
    std::vector<std::size_t> closing;
    for (const std::size_t index : own_indices)
        if (index < own.size() && !gone_through_once(done, own[index])) closing.push_back(index);
    if (closing.empty()) return {};
    for (const auto& place : places) {
        const fs::path record = place / kSweepPending;
        auto pending = pending_with(record, own, closing, said);
        if (pending.recorded) return {};
        // A data folder the player made read-only (or one on a read-only file system) keeps nothing, a record
        // included: the key's folder keeps it then. A full disk or a failing one is passing, and the start
        // waits for it.
        if (cannot_keep_anything(pending.recorded.error())) continue;
        if (pending.recorded.error().code() == kNoteInTheWay)
            return fail(
                "The launcher cannot start: it notes in {} which of its folders it still has to go through before "
                "closing them, and {}. Nothing was changed. Move or remove it, then start again.",
                record.string(), pending.recorded.error().text());
        return fail(
            "The launcher cannot start: it could not note in {} which of its folders it still has to go "
            "through before closing them ({}). Nothing was changed. {}",
            record.string(), pending.recorded.error().display(), step_for_note(place, pending.recorded.error()));
    }
    // Nowhere to keep it: this start goes through the folders all the same.
    return {};
}

bool sweep_pending(const platform::EnvReader& env) {
    const home::Layout layout(env);
    return !pending_sweeps(layout.data_dir() / kSweepPending, own_folders(layout, env)).empty();
}

}  // namespace mv::launcher

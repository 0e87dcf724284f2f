#pragma once
// The launcher's notes of its once-overs: which closed folders are still to be gone through (a start killed
// part-way leaves them to the next), and what the once-overs of this build have done for good.

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mv/common/error.hpp"
#include "mv/platform/environment.hpp"

namespace mv::home {
class Layout;
}  // namespace mv::home

namespace mv::launcher {

// The folders whose once-over has begun and not ended: a start killed part-way leaves it, and the next start
// goes through them again, though they are private by then and would not be gone through otherwise.
inline constexpr std::string_view kSweepPending = "private-sweep.pending";
// What the once-overs of this build have done for good: the walk's version, then the folders on a file system
// that keeps no modes, each gone through once already (nothing there could change since that helps).
inline constexpr std::string_view kSweepDone = "private-sweep.done";

// Where the notes are kept: the data folder, else, where the player made it read-only, the key's folder
// (private to the player as well, and closed by the same start), so that a kill between the closing and the
// once-over is finished by the next start there too.
std::vector<std::filesystem::path> record_folders(const home::Layout& layout, const platform::EnvReader& env);

// The folders a killed start left to go through, as the lines of the player's own note; only the launcher's
// folders (`own`) count, whatever the note says.
std::vector<std::filesystem::path> pending_sweeps(const std::filesystem::path& record,
                                                  const std::vector<std::filesystem::path>& own);

// Writes the note of folders still to go through, whole under a temporary name and renamed over, naming exactly
// `new_files` as the player's files that others could write and that get (or got) a new file, and `left_out`,
// what those new files leave out that chose what runs (home::left_out_text): a start killed while it gave them
// leaves them for the next start's refusal. What stands at its name and is not a file of the player's (another
// user's folder, say) is set aside first, with a line in `said`.
Status record_pending(const std::filesystem::path& record, const std::vector<std::filesystem::path>& folders,
                      const std::vector<std::string>& new_files, const std::vector<std::string>& left_out,
                      std::vector<std::string>& said);
// The same, keeping the files (and what they left out) the note already names.
Status record_pending(const std::filesystem::path& record, const std::vector<std::filesystem::path>& folders,
                      std::vector<std::string>& said);
// The files the note names as given a new file by a start that did not get to its refusal.
std::vector<std::string> pending_new_files(const std::filesystem::path& record);
// What the note names as left out of those new files.
std::vector<std::string> pending_left_out(const std::filesystem::path& record);

// Removes the note of folders still to go through once they are; what stands at its name and is not a file of
// the player's is set aside, with a line in `said`.
void take_away_pending(const std::filesystem::path& record, std::vector<std::string>& said);

// What the note of done once-overs says.
struct SweepDone {
    bool this_walk = false;                       // this build's walk went through every folder once
    std::vector<std::filesystem::path> no_modes;  // folders on a file system that keeps no modes, gone through once
};

SweepDone sweep_done(const std::vector<std::filesystem::path>& places);

// Whether a folder that keeps no modes has been gone through once: itself, or the folder it lies in.
bool gone_through_once(const SweepDone& done, const std::filesystem::path& folder);

// Written whole, in the first of `places` that keeps it; a folder that keeps nothing leaves it to the next
// start, which then goes through the folders once more. What stands at its name and is not a file of the
// player's is set aside first, with a line in `said`.
void note_sweep_done(const std::vector<std::filesystem::path>& places, const SweepDone& done,
                     std::vector<std::string>& said);

// Records the launcher folders of `own_indices` (indices of own_folders()) as still to be gone through, before
// the start closes them: a start killed between the closing and the end of the once-over leaves the record,
// and the next start goes through them although they are private by then. A record that cannot be written
// fails, and the start goes no further. What was set aside to write it is told in `said`, for the log.
Status record_folders_to_sweep(const platform::EnvReader& env, std::span<const std::size_t> own_indices,
                               std::vector<std::string>& said);

// Whether a start left folders recorded as still to be gone through.
bool sweep_pending(const platform::EnvReader& env);

}  // namespace mv::launcher

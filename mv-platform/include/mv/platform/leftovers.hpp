#pragma once
// Files that a process names after itself while it writes them ("<name>.<pid>.part" and the like) and
// that stay behind when the process is killed before it renames or deletes them. They are removed once
// the process that wrote them no longer runs, never while it might still be writing.

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace mv::platform {

// Whether process `pid` may still be the writer of a file last written at `written`: false when no
// process has that id (or only one that has ended), and false when the process that has it now started
// after that write, so the id went to another program since. True when the system cannot tell.
bool writer_may_run(int pid, std::filesystem::file_time_type written);

// The process id that a file name carries, or none when the name is not one of the writer's files.
using WriterOfName = std::function<std::optional<int>(std::string_view file_name)>;

// Deletes each regular file directly in `folder` whose name `writer_of` reads a process id from, unless
// that is this process or a process that may still write it. Every failure (listing, reading the time,
// deleting) is ignored: a file kept now goes on a later run.
void remove_files_of_ended_writers(const std::filesystem::path& folder, const WriterOfName& writer_of);

// Whether a file name in a folder is one that a copy or an atomic write there may have written.
using IsTarget = std::function<bool(std::string_view target_name)>;

// Deletes the temporary files of copies and atomic writes into `folder` (mv/common/files.hpp,
// temporary_name_beside) whose target name `is_target` accepts, once their process has ended: what a
// process killed before the move onto the target left behind.
void remove_interrupted_writes(const std::filesystem::path& folder, const IsTarget& is_target);

}  // namespace mv::platform

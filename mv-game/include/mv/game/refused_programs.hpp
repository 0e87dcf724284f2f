#pragma once
// The programs `play` refused because other users could write them. A mode is checked when a file is opened:
// taking their write away afterwards revokes nothing they already hold open and undoes nothing they wrote, so
// such a file stays refused until it is a new one, which no descriptor of theirs reaches. The launcher keeps
// each refused file's identity (its device, inode and birth, which a reused inode number does not share) in
// a record of the player's in the data folder (home::kRefusedProgramsName).

#include <filesystem>

#include "mv/common/error.hpp"
#include "mv/common/file.hpp"

namespace mv::game {

// Notes the file open at `file` (opened as `name`, which the record keeps for the player to read) as refused.
// The record is written whole; on Windows nothing is noted.
Status note_refused_program(const std::filesystem::path& data_dir, const File& file, const std::filesystem::path& name);

// Whether the file open at `file` is one the record notes. A record that others could write, or that is not
// the player's, notes nothing: what it holds may be theirs.
bool was_refused(const std::filesystem::path& data_dir, const File& file);

}  // namespace mv::game

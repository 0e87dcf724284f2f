#pragma once
// The programs `play` refused because other users could write them, or another process held them open for
// writing, with which of the two the record knows. A mode is checked when a file is opened:
// taking their write away afterwards revokes nothing they already hold open and undoes nothing they wrote, so
// such a file stays refused until it is a new one, which no descriptor of theirs reaches. The launcher keeps
// each refused file's identity (its device, inode and birth, which a reused inode number does not share) in
// a record of the player's in the data folder (home::kRefusedProgramsName).

#include <filesystem>
#include <optional>
#include <string>

#include "mv/common/error.hpp"
#include "mv/common/file.hpp"

namespace mv::game {

// Why a file was refused, as the record keeps it: others could write it, or another process held it open for
// writing (either may still write through what it holds). A record from before the cause was kept knows
// neither apart.
struct RefusedFor {
    bool others_write = false;
    bool held = false;
    // "because other users could write it", "because another process held it open for writing", or both.
    std::string text() const;
};

// Notes the file open at `file` (opened as `name`, which the record keeps for the player to read) as refused
// for `cause`, with the causes noted before. The record is written whole; on Windows nothing is noted.
Status note_refused_program(const std::filesystem::path& data_dir, const File& file, const std::filesystem::path& name,
                            RefusedFor cause);

// Why the record notes the file open at `file`, or none where it does not. A record that others could write,
// or that is not the player's, notes nothing: what it holds may be theirs.
std::optional<RefusedFor> was_refused(const std::filesystem::path& data_dir, const File& file);

}  // namespace mv::game

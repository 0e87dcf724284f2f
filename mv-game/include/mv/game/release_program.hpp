#pragma once
// The installed release's program, as `play` starts it and as the readiness check looks at it. Its digest is
// taken through the descriptor that is then started, and only from a file no other process can write in
// between: the player's own, with one name, that nobody else may write, in a folder of the player's alone (the
// launcher placed it, or gave it a new file). A file narrowed in place while another user held it open looks
// the same; the first start of this build gives the release's code a new file for that reason.
//
// What was last found whole is kept (home::kCheckedProgramName in the data folder: device, inode, size,
// change time and digest), so that the readiness check does not hash an unchanged program at every start;
// `play` hashes what it starts every time.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mv/common/file.hpp"
#include "mv/release/manifest.hpp"

namespace mv::game {

// Why a process other than the player's could write the file open at `file` while the launcher hashes and
// starts it ("it belongs to ...", "it has a second name", "other users could write it"); nothing where it is
// the player's alone. Nothing on Windows, where the profile's access lists decide.
std::optional<std::string> others_could_write_program(const File& file);

// Why the bytes of the file open at `file` are not `entry`'s, read through that descriptor from where it
// stands; nothing when they are, and then the file is noted as whole in `data_dir` (none given: not noted).
// One streamed SHA-256, never more than one byte past the entry's size.
std::optional<std::string> differs_from_entry(File& file, const release::FileEntry& entry,
                                              const std::filesystem::path& data_dir = {});

// Whether the installed program at `path` is one `play` would start as `entry`: a regular file at its name,
// the player's alone, whose digest is the entry's. The digest is taken again only where the record in
// `data_dir` does not hold this very file as it stands (device, inode, size, change time) with that digest.
bool release_program_whole(const std::filesystem::path& path, const release::FileEntry& entry,
                           const std::filesystem::path& data_dir);

// The record's entry for the release's program (release::kGameExe), or none.
const release::FileEntry* program_entry(const release::Manifest& manifest);

}  // namespace mv::game

#pragma once
// The files the game runs or loads as code from the launcher's folders (the installed release's program, the
// Minecraft version's client jar), as `play` starts the game and as the checks look at them. A digest holds
// for what is then used only where no other process can write the file in between, so each is first the
// player's (or root's) that nobody else may write, and no process holds it open for writing, asked before its
// digest is taken (a moment's read lease, which the kernel grants only while no write descriptor is open; a
// writer who wrote after the last read and closed before the question would otherwise win). Its digest is then
// taken through that very descriptor. A second name gives nobody write that the inode's mode does not, and is
// no fault of its own.
//
// What was last found whole so is kept (home::kCheckedProgramName in the data folder: for each file its
// device, inode, size, change time and digest), so that an unchanged file costs no digest: any write, truncation
// or change of mode moves the change time on, and nobody else could open it for writing since.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mv/common/crypto.hpp"
#include "mv/common/file.hpp"
#include "mv/common/json.hpp"
#include "mv/release/manifest.hpp"

namespace mv::game {

// What a loaded file must hold.
struct LoadedContent {
    std::uint64_t size = 0;
    Digest::Kind kind = Digest::Kind::Sha256;
    std::string digest;  // lower-case hex
    // Whose bytes they are, after "its content is not ".
    std::string_view whose = "the release's that the installed record names";
};

// Why a file the game loads may not be used.
struct LoadRefusal {
    enum class Kind {
        OthersWrite,    // not the player's or root's, or others may write it (mode, access list)
        Held,           // another process holds it open for writing
        Differs,        // its bytes are not the record's
        NotExecutable,  // a program the player could not execute
        Unreadable,
    };
    Kind kind = Kind::Unreadable;
    std::string why;  // "other users could write it", "another process holds it open for writing", ...
};

// Why a process other than the player's could write the file open at `file` while the launcher hashes and
// starts it ("it is not a file of yours ...", "other users could write it"); nothing where it is the player's
// (or root's) that nobody else may write. Nothing on Windows, where the profile's access lists decide.
std::optional<std::string> others_could_write_program(const File& file);

// The record of files found whole in a data folder, read once (only where it is the player's alone: what
// another user could write there would vouch for their file) and written whole by save() where it changed.
// An empty data folder keeps nothing.
// A file as it stands: what any write, truncation or change of mode moves on (the change time), with what
// tells one file from another.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::uint64_t changed = 0;  // nanoseconds since the epoch
    bool operator==(const FileStamp&) const = default;
};

class CheckedFiles {
public:
    explicit CheckedFiles(std::filesystem::path data_dir);
    // Whether the file as `stamp` gives it was found whole with `digest` ("sha256:...", "sha1:...").
    bool whole(const FileStamp& stamp, const std::string& digest) const;
    void note(const FileStamp& stamp, const std::string& digest);
    void save();

private:
    std::filesystem::path data_dir_;
    Json files_;
    bool changed_ = false;
};

// The whole check of the file open at `file` (opened for reading) against `content`: who may write it, then
// whether a process holds it open for writing, then its digest through `file` (from its first byte, never more
// than one byte past the size), skipped where `checked` holds this very file as it stands with that digest. A
// file found whole is noted there; where the holder could not be asked it is not.
std::optional<LoadRefusal> check_loaded_file(File& file, const LoadedContent& content, CheckedFiles& checked);

// The release's program as the record's `entry` gives it, and executable by the player: check_loaded_file,
// and the execute bit the archive gives it.
std::optional<LoadRefusal> check_release_program(File& file, const release::FileEntry& entry, CheckedFiles& checked);

// Why a file of the installed release in `game` (the folder as the start's look resolved it) may not be used
// where the game starts from it: the first that fails check_loaded_file (the program skipped: it is checked as
// it is opened to be started), "it is missing" for one that is gone, with its path; nothing where all pass.
std::optional<std::string> release_files_refusal(const std::filesystem::path& game,
                                                 const std::vector<release::FileEntry>& files, CheckedFiles& checked);

// Whether the release's file at `path` is one `play` would use as `entry`: a regular file at its name that
// passes check_loaded_file (the program check_release_program). `checked` of an empty folder hashes each.
bool release_file_whole(const std::filesystem::path& path, const release::FileEntry& entry, CheckedFiles& checked);

// The record's entry for the release's program (release::kGameExe), or none.
const release::FileEntry* program_entry(const release::Manifest& manifest);

}  // namespace mv::game

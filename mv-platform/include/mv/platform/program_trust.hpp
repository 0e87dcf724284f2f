#pragma once
// Whether a program that the launcher starts for the player is what the player chose. Whoever may change a
// folder on the way to the program may put another program at its name, however carefully the file itself
// is looked at; so, as OpenSSH looks at the folders above a key file before it trusts it, every folder from
// `/` down is looked at on its own descriptor, and the program is opened from the last folder's descriptor:
// what was looked at is what is opened.
//
// On Windows the program is opened by its name and no folder is looked at.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mv/common/error.hpp"
#include "mv/common/file.hpp"
#include "mv/common/others_access.hpp"

namespace mv::platform {

// One program on the way from what the launcher starts to what the kernel loads in the end.
struct ProgramLink {
    enum class Role {
        // What the launcher starts.
        Program,
        // What a script's "#!" line names, which the kernel starts with the script.
        Interpreter,
        // What env starts, found as env finds it; env itself is the interpreter before it, or what another
        // env started.
        StartedByEnv,
        // A file that a word of a first line (or of env's -S) names by its path: what the program given it may
        // start or read.
        Named,
    };
    Role role = Role::Program;
    // As it was named: the program's absolute name, a first line's interpreter (from the folder the kernel
    // looks it up in), or where env found what it starts.
    std::filesystem::path path;
    // Where it really lies: every link on the way resolved.
    std::filesystem::path real;
    // Open for reading; the file the walk looked at.
    File file;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint32_t owner = 0;
    // Who but its owner could write it, read from `file`: what it holds may then be theirs.
    OthersAccess others;
};

struct CheckedProgram {
    // The program first, then each program the start goes on to: a script's interpreter, as deep as the
    // kernel goes, and what env starts, through another env too. Never empty.
    std::vector<ProgramLink> chain;

    ProgramLink& program() { return chain.front(); }
    const ProgramLink& program() const { return chain.front(); }
    // The kernel hands a script ("#!") to its interpreter by name.
    bool script() const { return chain.size() > 1; }
};

// Walks from `/` to `program` (made absolute from the current folder): each folder in which a name is looked
// up must be changeable only by root, the user, or the owner of the program, as its mode and access list say
// (a sticky folder, as /tmp, lets others add names but not replace one of another user's); a link on the
// way must be the user's or root's, and is followed. The interpreter that a script's "#!" line names passes
// the same look, and so do the interpreter's own, as deep as the kernel goes (a chain deeper than that is
// refused, naming its depth). Where the interpreter is `env`, what env starts passes it too: a name with a
// slash as named, from the program's folder (the working folder it gets), and a name without one as env
// finds it along the PATH the program gets (the launcher's environment with `added` on top, as
// ProcessSpec::env); a folder on PATH before the one it is found in is looked at as well, since a program
// put there later would be the one that starts. What env starts may be env again ("-S env PATH=... game"),
// which is followed the same way. Every word of a first line, and of env's -S, that names a path (holds a
// slash; from the folder the program starts in) is walked as well, whatever the program given it does with it:
// the folders on its way as on the way to a program, a name not there yet as one nobody else may make, and a
// regular file there is a link of the chain. What a program on a first line finds along PATH by a name without
// a slash (nice, linux64, a shell's `exec`, any program that starts another) comes from the PATH the program
// gets, which holds only folders nobody else may write (see environment_left_out).
// Who may write each file of the chain, and whose it may be, is not judged here: the chain tells it, and the
// caller judges every link alike.
// A refusal's text names the folder or file, who could change it and what takes that away: "the folder
// /tmp/x on its way can be written by other users (mode 0777, no sticky bit), who could put another
// program in its place; take their write permission away (chmod go-w /tmp/x)".
Result<CheckedProgram> open_checked_program(const std::filesystem::path& program,
                                            const std::vector<std::pair<std::string, std::string>>& added = {});

// Whether another process holds the file open at `file` (opened for reading) open for writing, as the kernel
// counts it when it refuses to start such a file ("Text file busy"): asked by taking a read lease for a moment,
// which the kernel grants only while nobody has it open for writing. Nothing where that cannot be told: a file
// of another user's (leases are the owner's), or Windows.
std::optional<bool> open_for_writing_elsewhere(const File& file);

}  // namespace mv::platform

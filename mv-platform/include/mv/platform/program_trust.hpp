#pragma once
// Whether a program that the launcher starts for the player is what the player chose. Whoever may change a
// folder on the way to the program may put another program at its name, however carefully the file itself
// is looked at; so, as OpenSSH looks at the folders above a key file before it trusts it, every folder from
// `/` down is looked at on its own descriptor, and the program is opened from the last folder's descriptor:
// what was looked at is what is opened.
//
// On Windows the program is opened by its name and no folder is looked at.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "mv/common/error.hpp"
#include "mv/common/file.hpp"

namespace mv::platform {

struct CheckedProgram {
    // Open for reading; the file the walk ended at.
    File file;
    // Where it really lies: every link on the way resolved.
    std::filesystem::path real;
    // The kernel hands a script ("#!") to its interpreter by name; the interpreter passed the same look.
    bool script = false;
};

// Walks from `/` to `program` (made absolute from the current folder): each folder in which a name is looked
// up must be changeable only by root, the user, or the owner of the program, as its mode and access list say
// (a sticky folder, as /tmp, lets others add names but not replace one of another user's); a link on the
// way must be the user's or root's, and is followed. The interpreter that a script's "#!" line names passes
// the same look, and so does its file: nobody but its owner may write it; so do the interpreter's own, as
// deep as the kernel goes. Where the interpreter is `env`, what env starts passes it too: a name with a slash
// as named, from the program's folder (the working folder it gets), and a name without one as env finds it
// along the PATH the program gets (the launcher's environment with `added` on top, as ProcessSpec::env);
// a folder on PATH before the one it is found in is looked at as well, since a program put there later
// would be the one that starts. The program's own file is not judged here: who may write it, and whose it
// may be, is the caller's question.
// A refusal's text names the folder or file, who could change it and what takes that away: "the folder
// /tmp/x on its way can be written by other users (mode 0777, no sticky bit), who could put another
// program in its place; take their write permission away (chmod go-w /tmp/x)".
Result<CheckedProgram> open_checked_program(const std::filesystem::path& program,
                                            const std::vector<std::pair<std::string, std::string>>& added = {});

}  // namespace mv::platform

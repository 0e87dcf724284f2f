/*
 * Tests for open_checked_program, which opens a program only when nobody but its owner and root
 * could have swapped it on the way there. Each table row builds files in a fresh temporary folder
 * and names a path. A row then either checks what was opened (its real path, a descriptor on the
 * same inode, and for scripts the chain of interpreters with who else may write each one) or looks
 * for a fragment in the refusal text, where "{}" becomes the temporary folder. Rows that give
 * files to kStranger run only as root. Some rows also ask the kernel through kernel_runs, so both
 * verdicts must agree.
 */
#include <gtest/gtest.h>

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mv/platform/program_trust.hpp"
#include "../temp_dir.hpp"

namespace mv::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A user the test may give files to, who is nobody the test runs as.
constexpr uid_t kStranger = 4242;

// Creates any missing parents, then sets the mode after creation so the umask cannot strip the
// sticky, group or other bits a row asks for. chown's result is ignored: when the test does not
// run as root, giving a folder to another uid fails and the folder stays the test's. A gid of -1
// leaves the group unchanged.
void folder(const fs::path& path, unsigned mode, uid_t owner = ::geteuid()) {
    // An existing folder is left as it is, so the chmod below still resets its mode.
    fs::create_directories(path);
    ::chmod(path.c_str(), mode);
    (void)::chown(path.c_str(), owner, static_cast<gid_t>(-1));
}

// Writes `bytes` in place of any earlier content, then sets the mode; 0755 makes it executable.
// The parent folder must already exist, because the stream does not create it.
void program(const fs::path& path, const std::string& bytes, unsigned mode = 0755, uid_t owner = ::geteuid()) {
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the chmod and before any check opens the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    ::chmod(path.c_str(), mode);
    (void)::chown(path.c_str(), owner, static_cast<gid_t>(-1));
}

// Every folder from / to the program is looked at, through the links on the way; the refusal names the
// folder and what takes others' write away. The program's own file is the caller's to judge.
TEST(ProgramTrust, EveryFolderOnTheWayAndTheScriptsInterpreterAreLookedAt) {
    // Only root can give files and links to kStranger, so rows with needs_root are skipped
    // otherwise.
    const bool root = ::geteuid() == 0;
    const struct {
        const char* name;
        bool needs_root;  // gives files to another user
        std::function<fs::path(const TempDir&)> make;
        // Matched as a substring of the error's display text, not as the whole message.
        std::string refusal;  // empty: opened; "{}" stands for the test's folder
        // Compared with checked->program().real after "{}" is replaced.
        std::string real;     // where it really lies, when opened
    } rows[] = {
        {"in folders nobody else may write", false,
         [](const TempDir& t) {
             // Both folders and the temporary folder (set to 0755 in the loop) are writable only
             // by the test user, so the name opens as is.
             folder(t / "bin", 0755);
             program(t / "bin" / "game",
                     "\x7f"
                     "ELF");
             return t / "bin" / "game";
         },
         "", "{}/bin/game"},
        {"in a folder others may write, no sticky bit", false,
         [](const TempDir& t) {
             // Mode 0777 without the sticky bit lets others rename or replace entries, so the
             // expected refusal names this folder and suggests chmod go-w on it.
             folder(t / "open", 0777);
             program(t / "open" / "game",
                     "\x7f"
                     "ELF");
             return t / "open" / "game";
         },
         "the folder {}/open on its way can be written by other users (mode 0777, no sticky bit), who could put "
         "another program in its place; take their write permission away (chmod go-w {}/open",
         ""},
        {"in a sticky folder others may write", false,
         [](const TempDir& t) {
             // With the sticky bit, others may not remove or rename an entry they do not own, so
             // the test user's program here is accepted.
             folder(t / "shared", 01777);
             program(t / "shared" / "game",
                     "\x7f"
                     "ELF");
             return t / "shared" / "game";
         },
         "", "{}/shared/game"},
        {"through a link, into a folder others may write", false,
         [](const TempDir& t) {
             folder(t / "open", 0777);
             folder(t / "bin", 0755);
             program(t / "open" / "game",
                     "\x7f"
                     "ELF");
             // The relative target is resolved from the link's own folder, bin, so the walk goes
             // on into open, and the refusal names open rather than bin.
             fs::create_symlink("../open/game", t / "bin" / "game");
             return t / "bin" / "game";
         },
         "the folder {}/open on its way can be written", ""},
        {"through a link and back up with ..", false,
         [](const TempDir& t) {
             folder(t / "bin" / "deep", 0755);
             // link points at bin/deep, so link/.. leads to bin itself and not back up to the test
             // folder; the expected real path is therefore {}/bin/game.
             fs::create_directory_symlink(t / "bin" / "deep", t / "link");
             program(t / "bin" / "game",
                     "\x7f"
                     "ELF");
             // The returned path keeps the link and the "..", so resolving them is left to
             // open_checked_program.
             return t / "link" / ".." / "game";
         },
         "", "{}/bin/game"},
        {"a script whose interpreter lies in a folder others may write", false,
         [](const TempDir& t) {
             folder(t / "bin", 0755);
             folder(t / "open", 0777);
             program(t / "open" / "sh",
                     "\x7f"
                     "ELF");
             // A space after "#!" and a trailing argument (-e) must still leave {}/open/sh as the
             // interpreter, and the refusal is worded "its interpreter".
             program(t / "bin" / "game", "#! " + (t / "open" / "sh").string() + " -e\nexit 0\n");
             return t / "bin" / "game";
         },
         "its interpreter {}/open/sh: the folder {}/open on its way can be written", ""},
        {"a script whose interpreter is a script of a script", false,
         [](const TempDir& t) {
             folder(t / "bin", 0755);
             folder(t / "open", 0777);
             program(t / "open" / "sh",
                     "\x7f"
                     "ELF");
             // game runs outer, outer runs inner, and inner runs sh. A folder others may write
             // three interpreters down still refuses game, under the same "its interpreter"
             // wording.
             program(t / "bin" / "inner", "#!" + (t / "open" / "sh").string() + "\n");
             program(t / "bin" / "outer", "#!" + (t / "bin" / "inner").string() + "\n");
             program(t / "bin" / "game", "#!" + (t / "bin" / "outer").string() + "\n");
             return t / "bin" / "game";
         },
         "its interpreter {}/open/sh: the folder {}/open on its way", ""},
        {"another user's program in a folder of theirs", true,
         [](const TempDir& t) {
             // Folder and program both belong to kStranger, and neither may be written by others,
             // so the test is expected to open it.
             folder(t / "theirs", 0755, kStranger);
             program(t / "theirs" / "game",
                     "\x7f"
                     "ELF",
                     0755, kStranger);
             return t / "theirs" / "game";
         },
         "", "{}/theirs/game"},
        {"root's program in another user's folder", true,
         [](const TempDir& t) {
             // The program is the test's, but the folder holding it belongs to kStranger, who
             // could replace the entry; the refusal says whom the folder belongs to.
             folder(t / "theirs", 0755, kStranger);
             program(t / "theirs" / "game",
                     "\x7f"
                     "ELF");
             return t / "theirs" / "game";
         },
         "the folder {}/theirs on its way belongs to the user", ""},
        {"through another user's link", true,
         [](const TempDir& t) {
             folder(t / "bin", 0755);
             program(t / "bin" / "game",
                     "\x7f"
                     "ELF");
             // lchown changes the link's owner, not its target's. The target and its folder pass,
             // so the refusal can only come from the link.
             fs::create_symlink(t / "bin" / "game", t / "link");
             (void)::lchown((t / "link").c_str(), kStranger, static_cast<gid_t>(-1));
             return t / "link";
         },
         "the link {}/link on its way belongs to the user", ""},
    };
    // Each row gets its own TempDir, so no row sees another's files.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needs_root && !root) continue;
        TempDir t;
        ::chmod(t.path().c_str(), 0755);
        const fs::path path = row.make(t);
        // Replaces every "{}" in `text` with the test folder's path, for both expected paths and
        // refusal fragments.
        auto fill = [&](std::string text) {
            for (std::size_t at; (at = text.find("{}")) != std::string::npos;) text.replace(at, 2, t.path().string());
            return text;
        };
        // The result converts to bool, gives the opened program through ->, and gives the refusal
        // through error().
        auto checked = open_checked_program(path);
        if (row.refusal.empty()) {
            // The streamed message is evaluated only when the assertion fails, so error() is
            // called only on a refusal.
            ASSERT_TRUE(checked) << checked.error().display();
            EXPECT_EQ(checked->program().real, fs::path(fill(row.real)));
            struct stat opened {
            }, named{};
            // The descriptor and a stat of the name, which follows links, must reach the same
            // inode, so the file held open is the one the name leads to.
            ASSERT_EQ(::fstat(checked->program().file.fd(), &opened), 0);
            ASSERT_EQ(::stat(path.c_str(), &named), 0);
            EXPECT_EQ(opened.st_ino, named.st_ino);
            continue;
        }
        // A refusal only needs to contain the row's fragment, which lets short fragments stand for
        // longer messages.
        ASSERT_FALSE(checked);
        EXPECT_NE(checked.error().display().find(fill(row.refusal)), std::string::npos) << checked.error().display();
    }
}

// A chain of `depth` scripts in `folder`, each the interpreter of the next; the first runs /bin/sh.
fs::path script_chain(const fs::path& folder, int depth) {
    // s1 runs /bin/sh and exits 0. Each later s<i> names s<i-1> by absolute path, so depth 3 gives
    // s3 → s2 → s1 → /bin/sh, and s3 is returned.
    program(folder / "s1", "#!/bin/sh\nexit 0\n");
    for (int i = 2; i <= depth; ++i)
        program(folder / ("s" + std::to_string(i)), "#!" + (folder / ("s" + std::to_string(i - 1))).string() + "\n");
    return folder / ("s" + std::to_string(depth));
}

// Whether the kernel starts `path` with `path_variable` as PATH, and it ends well.
bool kernel_runs(const fs::path& path, const std::string& path_variable) {
    // The child changes into the program's folder, so relative names on a first line resolve as
    // they do for open_checked_program. The environment holds only PATH. If execve fails,
    // _exit(127) ends the child without running the parent's exit handlers.
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::string name = path.string();
        std::string variable = "PATH=" + path_variable;
        char* argv[] = {name.data(), nullptr};
        char* envp[] = {variable.data(), nullptr};
        ::chdir(path.parent_path().c_str());
        ::execve(name.c_str(), argv, envp);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // False both when the program exits non-zero and when the child is killed by a signal; a
    // refused execve also ends in 127 here.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A script's env finds its program as env does: a name along the PATH the program gets (only folders nobody
// else may write), where a folder before the one it is found in of a PATH env is given counts too; a name with a
// slash as named, from the script's folder; -S, -i and NAME=value as env reads them, and env again through env.
// Scripts go as deep as the kernel's, counted anew from what env starts; every word of a first line that names a
// path is walked, whichever program it is given to. The chain holds every program on the way, each with who else
// could write it; where the table says so, the kernel is asked too.
TEST(ProgramTrust, EnvOnTheFirstLineFindsWhatEnvWouldStart) {
    // Rows with needs_root are skipped unless the test runs as root.
    const bool root = ::geteuid() == 0;
    const struct {
        const char* name;
        bool needs_root;
        std::function<fs::path(const TempDir&)> make;
        // Given to open_checked_program as the only environment entry, and to the kernel as the
        // only variable.
        std::string path;     // the PATH the program gets; "{}" stands for the test's folder
        std::string refusal;  // empty: opened
        // When set, the kernel must run the program exactly when the row expects it to be opened.
        bool ask_kernel = false;
        // When opened and given: each link's real place, "*" for any, "!" before one others could write.
        std::vector<std::string> chain = {};
    } rows[] = {
        {"a name found in a folder nobody else may write", false,
         [](const TempDir& t) {
             // {}/none does not exist, so the search goes on to {}/bin. Both the check and the
             // kernel must find mygame-run there.
             program(t / "bin" / "mygame-run", "#!/bin/sh\nexit 0\n");
             program(t / "game" / "run.sh", "#!/usr/bin/env mygame-run\n");
             return t / "game" / "run.sh";
         },
         "{}/none:{}/bin", "", true},
        // Folders others may write, sticky or not, and the empty entry are not on the PATH the program gets.
        {"folders others may write and the empty entry on PATH before the one it is found in",
         false,
         [](const TempDir& t) {
             // Only the bin copy exits 0. The chain must show the bin copy, so the copies in open
             // and shared, and any in the empty entry, were never picked.
             program(t / "open" / "mygame-run", "#!/bin/sh\nexit 1\n");
             program(t / "shared" / "mygame-run", "#!/bin/sh\nexit 1\n");
             program(t / "bin" / "mygame-run", "#!/bin/sh\nexit 0\n");
             // -C .. changes env's working folder. It does not change which mygame-run is found
             // along PATH.
             program(t / "game" / "run.sh", "#!/usr/bin/env -S -C .. mygame-run\n");
             return t / "game" / "run.sh";
         },
         "{}/open:{}/shared::{}/bin",
         "",
         false,
         {"{}/game/run.sh", "*", "{}/bin/mygame-run", "*"}},
        {"-S with an interpreter behind a folder others may write", false,
         [](const TempDir& t) {
             program(t / "open" / "interp",
                     "\x7f"
                     "ELF");
             // -S splits the rest into words, so the interpreter and --flag are separate, and the
             // interpreter's folder is walked.
             program(t / "game" / "run.sh", "#!/usr/bin/env -S " + (t / "open" / "interp").string() + " --flag\n");
             return t / "game" / "run.sh";
         },
         "{}/bin", "starts {}/open/interp: the folder {}/open on its way can be written"},
        {"-S with a quoted name, a space in it, and a comment", false,
         [](const TempDir& t) {
             program(t / "open" / "my interp",
                     "\x7f"
                     "ELF");
             // The single quotes keep the space inside one word. Everything after "#" is a
             // comment, so {}/bin after it is not a word that gets walked.
             program(t / "game" / "run.sh",
                     "#!/usr/bin/env -S '" + (t / "open").string() + "/my interp' # " + (t / "bin").string() + "\n");
             return t / "game" / "run.sh";
         },
         "{}/bin", "starts {}/open/my interp: the folder {}/open on its way can be written"},
        {"a name with a slash, from the script's folder", false,
         [](const TempDir& t) {
             // tools is 0777 inside game, and "tools/run" contains a slash, so it resolves from
             // {}/game instead of PATH, and tools is refused.
             folder(t / "game" / "tools", 0777);
             program(t / "game" / "tools" / "run", "#!/bin/sh\nexit 0\n");
             program(t / "game" / "run.sh", "#!/usr/bin/env tools/run\n");
             return t / "game" / "run.sh";
         },
         "{}/bin", "starts tools/run: the folder {}/game/tools on its way can be written"},
        {"-i and PATH=: env's own PATH, not the one it was given", false,
         [](const TempDir& t) {
             program(t / "bin" / "mygame-run", "#!/bin/sh\nexit 0\n");
             // ${PATH} comes out as {}/bin here, so env searches {}/open first. A folder others
             // may write before the one where mygame-run is found is refused, even though the
             // program lies in bin.
             program(t / "game" / "run.sh",
                     "#!/usr/bin/env -S -i PATH=" + (t / "open").string() + ":${PATH} mygame-run\n");
             return t / "game" / "run.sh";
         },
         "{}/bin", "env looks for mygame-run in {}/open before {}/bin"},
        {"-i alone: the default path, which has no such program", false,
         [](const TempDir& t) {
             program(t / "bin" / "mygame-run", "#!/bin/sh\nexit 0\n");
             // -i clears the environment, so env falls back to the default path /bin:/usr/bin, and
             // neither folder holds mygame-run.
             program(t / "game" / "run.sh", "#!/usr/bin/env -S -i mygame-run\n");
             return t / "game" / "run.sh";
         },
         "{}/bin", "env finds no program mygame-run on PATH (/bin:/usr/bin)"},
        {"an option env does not know", false,
         [](const TempDir& t) {
             // An option env does not know leaves what it would start unknown, so the check
             // refuses rather than guess.
             program(t / "game" / "run.sh", "#!/usr/bin/env -S -q mygame-run\n");
             return t / "game" / "run.sh";
         },
         "{}/bin", "the launcher cannot tell what env starts: -q is not an option it knows"},
        {"what env finds is a script whose interpreter others may replace", false,
         [](const TempDir& t) {
             program(t / "open" / "sh",
                     "\x7f"
                     "ELF");
             // The program env finds is itself a script, so its interpreter's folder is walked as
             // well.
             program(t / "bin" / "mygame-run", "#!" + (t / "open" / "sh").string() + "\n");
             program(t / "game" / "run.sh", "#!/usr/bin/env mygame-run\n");
             return t / "game" / "run.sh";
         },
         "{}/bin", "its interpreter {}/open/sh: the folder {}/open on its way can be written"},
        {"five scripts deep, as the kernel goes", false, [](const TempDir& t) { return script_chain(t / "bin", 5); },
         "/usr/bin:/bin", "", true},
        {"six scripts deep: the depth is named", false, [](const TempDir& t) { return script_chain(t / "bin", 6); },
         "/usr/bin:/bin",
         "{}/bin/s6 starts scripts 6 deep, each the interpreter of the one before ({}/bin/s6, then {}/bin/s5, then "
         "{}/bin/s4, then {}/bin/s3, then {}/bin/s2, then {}/bin/s1), and the kernel goes no deeper than 5",
         true},
        {"an interpreter others may write is a link of the chain, not refused here",
         false,
         [](const TempDir& t) {
             // Mode 0757 lets others write the interpreter file itself. This is not refused; the
             // chain marks that entry with "!".
             program(t / "bin" / "sh",
                     "\x7f"
                     "ELF",
                     0757);
             program(t / "game" / "run.sh", "#!" + (t / "bin" / "sh").string() + "\n");
             return t / "game" / "run.sh";
         },
         "{}/bin",
         "",
         false,
         {"{}/game/run.sh", "!{}/bin/sh"}},
        {"what env finds, others may write",
         false,
         [](const TempDir& t) {
             // The file env finds is 0777, so the third chain entry is marked as writable by
             // others.
             program(t / "bin" / "mygame-run", "#!/bin/sh\nexit 0\n", 0777);
             program(t / "game" / "run.sh", "#!/usr/bin/env mygame-run\n");
             return t / "game" / "run.sh";
         },
         "{}/bin",
         "",
         false,
         {"{}/game/run.sh", "*", "!{}/bin/mygame-run", "*"}},
        {"a link further down the chain, others may write",
         false,
         [](const TempDir& t) {
             // run.sh → interp1 → interp2 → /bin/sh. Only interp2 is 0777, so only the third entry
             // carries "!", and the last entry may lie anywhere.
             program(t / "bin" / "interp2", "#!/bin/sh\nexit 0\n", 0777);
             program(t / "bin" / "interp1", "#!" + (t / "bin" / "interp2").string() + "\n");
             program(t / "game" / "run.sh", "#!" + (t / "bin" / "interp1").string() + "\n");
             return t / "game" / "run.sh";
         },
         "{}/bin",
         "",
         false,
         {"{}/game/run.sh", "{}/bin/interp1", "!{}/bin/interp2", "*"}},
        {"env through env, as the kernel starts it",
         false,
         [](const TempDir& t) {
             program(t / "bin" / "mygame-run", "#!/bin/sh\nexit 0\n");
             // The outer env starts an inner env found along /usr/bin:/bin, which sets PATH to
             // {}/bin itself. The chain holds both envs ("*") before mygame-run and its shell.
             program(t / "game" / "run.sh", "#!/usr/bin/env -S env -S PATH=" + (t / "bin").string() + " mygame-run\n");
             return t / "game" / "run.sh";
         },
         "/usr/bin:/bin",
         "",
         true,
         {"{}/game/run.sh", "*", "*", "{}/bin/mygame-run", "*"}},
        {"-S env -S: what the inner env starts", false,
         [](const TempDir& t) {
             program(t / "open" / "mygame-run", "#!/bin/sh\nexit 0\n");
             // {}/open is dropped from the PATH env is given because others may write it. The
             // inner env then searches /usr/bin alone and finds nothing.
             program(t / "game" / "run.sh", "#!/usr/bin/env -S env -S mygame-run\n");
             return t / "game" / "run.sh";
         },
         "/usr/bin:{}/open",
         "/usr/bin/env on the first line of {}/game/run.sh starts env, which starts mygame-run: env finds no program "
         "mygame-run on PATH (/usr/bin)"},
        {"-S /usr/bin/env: what that env starts", false,
         [](const TempDir& t) {
             program(t / "open" / "mygame-run", "#!/bin/sh\nexit 0\n");
             // The same as the row above, with the inner env named by absolute path.
             program(t / "game" / "run.sh", "#!/usr/bin/env -S /usr/bin/env mygame-run\n");
             return t / "game" / "run.sh";
         },
         "/usr/bin:{}/open",
         "starts /usr/bin/env, which starts mygame-run: env finds no program mygame-run on PATH (/usr/bin)"},
        {"-S env PATH=: the inner env's own PATH", false,
         [](const TempDir& t) {
             program(t / "open" / "mygame-run", "#!/bin/sh\nexit 0\n");
             program(t / "bin" / "mygame-run", "#!/bin/sh\nexit 0\n");
             // Here the inner env sets PATH to {}/open itself, so the folder is not dropped; it is
             // refused as writable by others.
             program(t / "game" / "run.sh", "#!/usr/bin/env -S env PATH=" + (t / "open").string() + " mygame-run\n");
             return t / "game" / "run.sh";
         },
         "/usr/bin:{}/bin", "starts env, which starts mygame-run: the folder {}/open on its way can be written"},
        // A program that starts another finds it along the PATH the program gets; a word that names a path is
        // walked, whatever the program given it does with it.
        {"nice on the first line: a link of the chain, what it finds along PATH its own",
         false,
         [](const TempDir& t) {
             // mygame-run has no slash and names no path, so the chain ends at nice; what nice
             // later finds is its own business.
             program(t / "game" / "run.sh", "#!/usr/bin/nice mygame-run\n");
             return t / "game" / "run.sh";
         },
         "{}/bin",
         "",
         false,
         {"{}/game/run.sh", "/usr/bin/nice"}},
        {"a word of the first line behind a folder others may write", false,
         [](const TempDir& t) {
             program(t / "open" / "evil", "#!/bin/sh\nexit 0\n");
             // The absolute word after nice is walked like an interpreter, so its writable folder
             // refuses the script.
             program(t / "game" / "run.sh", "#!/usr/bin/nice " + (t / "open" / "evil").string() + "\n");
             return t / "game" / "run.sh";
         },
         "{}/bin",
         "{}/open/evil on the first line of {}/game/run.sh: the folder {}/open on its way can be written by other "
         "users"},
        {"a word of env -S behind a folder others may write, relative to env's -C", false,
         [](const TempDir& t) {
             program(t / "open" / "evil", "#!/bin/sh\nexit 0\n");
             // -C .. makes env's working folder the test folder, so the relative word open/evil
             // resolves to {}/open/evil.
             program(t / "game" / "run.sh", "#!/usr/bin/env -S -C .. setarch x86_64 open/evil\n");
             return t / "game" / "run.sh";
         },
         "/usr/bin:/bin",
         "open/evil on the first line of {}/game/run.sh: the folder {}/open on its way can be written by other users"},
        {"a word naming a folder others may write (env's working folder)", false,
         [](const TempDir& t) {
             program(t / "bin" / "mygame-run", "#!/bin/sh\nexit 0\n");
             // The -C argument is walked too; its target {}/open is writable by others, so the
             // script is refused before mygame-run is looked up.
             program(t / "game" / "run.sh", "#!/usr/bin/env -S -C ../open mygame-run\n");
             return t / "game" / "run.sh";
         },
         "{}/bin", "../open on the first line of {}/game/run.sh: the folder {}/open on its way can be written"},
        {"a word naming what is not there yet, in a sticky folder", false,
         [](const TempDir& t) {
             // The named file is missing, and its sticky folder lets other users create it; the
             // refusal gives the folder's mode.
             program(t / "game" / "run.sh", "#!/usr/bin/nice " + (t / "shared" / "later").string() + "\n");
             return t / "game" / "run.sh";
         },
         "{}/bin",
         "{}/shared/later does not exist, and other users may make it in {}/shared (mode 1777) and put a program "
         "there"},
        {"words naming a device and the player's own program, once each",
         false,
         [](const TempDir& t) {
             program(t / "bin" / "mygame-run", "#!/bin/sh\nexit 0\n");
             // /dev/null gets no chain entry. mygame-run is named by absolute path as a word, and
             // it appears once.
             program(t / "game" / "run.sh",
                     "#!/usr/bin/env -S flock /dev/null " + (t / "bin" / "mygame-run").string() + "\n");
             return t / "game" / "run.sh";
         },
         "/usr/bin:/bin",
         "",
         true,
         {"{}/game/run.sh", "*", "/usr/bin/flock", "{}/bin/mygame-run"}},
        {"five more behind env: its start is counted anew", false,
         [](const TempDir& t) {
             // run.sh → env → s5 → … → s1 → /bin/sh. The depth counts again from what env starts,
             // so five more scripts still pass, and the kernel agrees.
             script_chain(t / "bin", 5);
             program(t / "game" / "run.sh", "#!/usr/bin/env " + (t / "bin" / "s5").string() + "\n");
             return t / "game" / "run.sh";
         },
         "/usr/bin:/bin", "", true},
        {"another user's program in a sticky folder, which is not on PATH", true,
         [](const TempDir& t) {
             // The sticky shared folder is writable by others, so it is dropped from PATH; only
             // /usr/bin is searched, and kStranger's program is never reached.
             program(t / "shared" / "mygame-run", "#!/bin/sh\nexit 0\n", 0755, kStranger);
             program(t / "game" / "run.sh", "#!/usr/bin/env mygame-run\n");
             return t / "game" / "run.sh";
         },
         "{}/shared:/usr/bin", "env finds no program mygame-run on PATH (/usr/bin)"},
    };
    // Rows with needs_root are skipped unless the test runs as root.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needs_root && !root) continue;
        TempDir t;
        ::chmod(t.path().c_str(), 0755);
        // Every row gets these four folders before its make runs, so rows may write programs into
        // them directly.
        folder(t / "bin", 0755);
        folder(t / "game", 0755);
        folder(t / "open", 0777);
        folder(t / "shared", 01777);
        const fs::path path = row.make(t);
        auto fill = [&](std::string text) {
            for (std::size_t at; (at = text.find("{}")) != std::string::npos;) text.replace(at, 2, t.path().string());
            return text;
        };
        const std::string path_variable = fill(row.path);
        // The environment map holds PATH alone, so the check never sees the test process's own
        // PATH.
        auto checked = open_checked_program(path, {{"PATH", path_variable}});
        // The kernel runs the program even on rows the check refuses. It must fail exactly there.
        if (row.ask_kernel) EXPECT_EQ(kernel_runs(path, path_variable), row.refusal.empty()) << "the kernel disagrees";
        if (row.refusal.empty()) {
            ASSERT_TRUE(checked) << checked.error().display();
            // Every row that is opened here is a script, since each one starts with a first line.
            EXPECT_TRUE(checked->script());
            if (row.chain.empty()) continue;
            // The chain must have exactly one entry per expected link, so no interpreter is
            // skipped and none is added.
            ASSERT_EQ(checked->chain.size(), row.chain.size());
            for (std::size_t i = 0; i < row.chain.size(); ++i) {
                const auto& link = checked->chain[i];
                struct stat st {};
                // Every entry keeps its file open, and its recorded inode must be that
                // descriptor's inode, even for "*" entries.
                ASSERT_EQ(::fstat(link.file.fd(), &st), 0);
                EXPECT_EQ(link.inode, st.st_ino) << link.real;
                if (row.chain[i] == "*") continue;
                // A leading "!" is stripped before comparing paths, and others.write must be true
                // for exactly those entries.
                const bool open = row.chain[i].starts_with('!');
                EXPECT_EQ(link.real, fs::path(fill(row.chain[i].substr(open ? 1 : 0))));
                EXPECT_EQ(link.others.write, open) << link.real;
            }
            continue;
        }
        ASSERT_FALSE(checked);
        EXPECT_NE(checked.error().display().find(fill(row.refusal)), std::string::npos) << checked.error().display();
    }
}

// A named entry of an access list that lets someone else write a folder on the way is named with the
// setfacl that takes it off.
TEST(ProgramTrust, AnAccessListEntryOnTheWayIsNamedWithItsFix) {
    TempDir t;
    ::chmod(t.path().c_str(), 0755);
    folder(t / "bin", 0755);
    program(t / "bin" / "game",
            "\x7f"
            "ELF");
    // A named-user entry with rwx, under a mask of rwx, grants that user write access even though
    // the mode bits show 0755.
    acl_t acl = ::acl_from_text("u::rwx,g::r-x,u:4242:rwx,m::rwx,o::r-x");
    ASSERT_NE(acl, nullptr);
    // The list is freed whether or not it could be set.
    const bool set = ::acl_set_file((t / "bin").c_str(), ACL_TYPE_ACCESS, acl) == 0;
    ::acl_free(acl);
    // acl_set_file fails on file systems without access-list support, so the test is skipped
    // rather than failed.
    if (!set) GTEST_SKIP() << "the temporary folder's file system keeps no access lists";
    auto checked = open_checked_program(t / "bin" / "game");
    ASSERT_FALSE(checked);
    // The refusal must name the setfacl command that removes exactly that entry from the folder.
    EXPECT_NE(checked.error().display().find("setfacl -x u:4242 " + (t / "bin").string()), std::string::npos)
        << checked.error().display();
}

// What the kernel answers "Text file busy" for: a file some process holds open for writing, while it holds it.
TEST(ProgramTrust, AFileOpenForWritingElsewhereIsToldWhileItIsHeld) {
    TempDir t;
    program(t / "game", "#!/bin/sh\nexit 0\n");
    // A read-only descriptor on the script. Its own opening must not count as a writer, so the
    // first check gives false.
    auto file = open_for_reading(t / "game");
    ASSERT_TRUE(file) << file.error().display();
    EXPECT_EQ(open_for_writing_elsewhere(*file), std::optional<bool>(false));
    // The writer is in this same process, yet it still counts, because the check is about any
    // other description open for writing.
    const int writer = ::open((t / "game").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(open_for_writing_elsewhere(*file), std::optional<bool>(true));
    ::close(writer);
    // Closing the only writer makes the answer false again.
    EXPECT_EQ(open_for_writing_elsewhere(*file), std::optional<bool>(false));
}

}  // namespace
}  // namespace mv::platform

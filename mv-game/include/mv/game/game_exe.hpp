#pragma once
// Where the game client is.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mv/common/error.hpp"
#include "mv/common/file.hpp"
#include "mv/home/config.hpp"
#include "mv/home/layout.hpp"
#include "mv/platform/process.hpp"
#include "mv/platform/program_trust.hpp"
#include "mv/release/release_key.hpp"

namespace mv::game {

// Where the game client's executable is expected; never fails, and the path need not exist.
std::filesystem::path find_game_exe(const home::Config& config, const home::Layout& layout,
                                    const std::filesystem::path& launcher_exe);

// What a start of the game holds until the child is started, and closes then: the program that was looked at
// (see ProcessSpec::program_file), and the lock the game inherits (ProcessSpec::inherited), which then lasts
// as long as the game and not as long as a window that started it.
struct GameStart {
    platform::CheckedProgram checked;
    File running;
    Status close();
};

// Makes `spec` ready to start the game at `exe`, as both the window's launch and the console's `play` start
// it: the program by its absolute name, in its own folder as the working folder, once the look at it has
// passed. Every folder on its way, and on the way to each program its start goes on to (a script's
// interpreters, what env starts), must be changeable only by root, the player or the program's owner
// (platform::open_checked_program, which gives the chain); the program itself, and every program of its
// chain, may be written by nobody but its owner, and the program in the launcher's folders must be the
// player's or root's; a name in the launcher's folders may not lead out of them (a launcher folder that is a
// link of the player's or root's to a folder of theirs elsewhere is that folder). The installed release's
// program, every other file of its signed record and the client jar of its Minecraft version must hold the
// bytes their records give, each asked first whether a process holds it open for writing and then hashed
// through the descriptor it was opened on (the program's is the one then started; see release_program.hpp),
// and the program must be runnable; any other program of the chain that others could write is noted and
// refused until it is a new file,
// however it is narrowed afterwards (refused_programs.hpp). A refusal's text names the file, why, and what
// mends it: "... was not started: ...". A program the kernel loads is started through the descriptor that
// was looked at (see ProcessSpec::program_file), which the returned chain holds and which must stay open
// until the start (start_game); a script is started by its name, so that it sees its own name as `$0`:
// nobody else could change what that name leads to. The game holds the lock that tells a start it runs
// (platform::hold_while_game_runs), so that no start gives its files new files from under it; a lock that
// cannot be taken refuses the start.
// `release_key` is the key of the installed record, or nothing where the program is not the launcher's to
// check (see release_check_key).
Result<GameStart> prepare_game_start(platform::ProcessSpec& spec, const std::filesystem::path& exe,
                                     const home::Layout& layout, const std::optional<release::ReleaseKey>& release_key);

// The code of a refusal that names the program itself ("... was not started: ..."): shown as it is.
inline constexpr std::string_view kProgramRefused = "PROGRAM_REFUSED";
// The code of a refusal because no verified record of the installed release names the program at its place:
// the game is not installed, whatever stands there.
inline constexpr std::string_view kGameNotInstalled = "GAME_NOT_INSTALLED";

// Starts what prepare_game_start made ready, holding `start` until the child is started and closing it then. Where the system answers
// "Text file busy" (a file it was to start is open for writing in another process), the chain's files that
// may be the one are noted as refused (refused_programs.hpp) and the answer is a refusal coded
// kProgramRefused that names them and what gives each a new file, never the system's words alone.
Result<std::unique_ptr<platform::ChildProcess>> start_game(platform::ProcessStarter& starter,
                                                           const platform::ProcessSpec& spec, GameStart start,
                                                           const home::Layout& layout);

// The key the installed release's program is checked against before it starts; nothing where the player chose
// a program of their own (`game_path`) or MARVOLT_GAME_EXE names one. A start without update checks still
// checks what it runs: the record is on the disk.
std::optional<release::ReleaseKey> release_check_key(const home::Config& config, const home::Layout& layout,
                                                     const release::ReleaseKey& key);

// What `play` would find of the game at `exe` before it starts it, as the window's Play page and the start's
// check tell it. A program at the release's place in the launcher's game folder (`release_key` given) is
// installed only where the verified installed record names it, and ready only where `play` would start it:
// the program, the record's other files and the client jar as `play` looks at them (digests taken again only
// for a file that changed since it was last found whole; see release_program.hpp), the program runnable. A
// program the player chose is ready when it is there.
enum class GameReadiness { NotInstalled, NeedsRepair, Ready };
GameReadiness game_readiness(const std::filesystem::path& exe, const home::Layout& layout,
                             const std::optional<release::ReleaseKey>& release_key);

// A path as text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace mv::game

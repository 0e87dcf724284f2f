#pragma once
// Where what a file holds decides what the launcher does or runs (launcher.json, the game's executable),
// the opened file itself is looked at once more, on its descriptor. A look at the folders cannot see what
// another user wrote while they could, nor a descriptor or a hard link they kept: a file that others can
// write now, or that is another user's where only the player's own files belong, may hold their content.

#include <filesystem>
#include <optional>
#include <string>

#include "mv/common/file.hpp"
#include "mv/home/layout.hpp"

namespace mv::home {

// Where a file lies decides whose it may be. In the launcher's folders only the player's own (or root's);
// elsewhere, where the player chose it (a game executable of theirs), any owner's the player trusts. A name in
// the launcher's folders that leads out of them was not chosen by the player: whoever could make it lead
// elsewhere chose where.
enum class FilePlace { LauncherFolders, ChosenByPlayer, LeadsOut };

// Why the file open at `file` may hold what someone other than its owner wrote, or in the launcher's folders
// what another user wrote ("other users could write it", "it belongs to the user bob (uid 4242)"); nothing
// when it may be used. A file that cannot be looked at is not used either.
std::optional<std::string> foreign_content(const File& file, FilePlace place);

// Where the file open at `file`, opened as `opened_as`, lies: in the launcher's folders (as the file's real
// place shows, whatever links led to it, and each folder as the start's look resolved it: a link of the
// player's or root's to a folder of theirs elsewhere makes that folder the launcher's); LeadsOut when
// `opened_as` names a place in those folders but the file really lies outside them; else where the player
// chose it.
FilePlace place_of(const File& file, const fs::path& opened_as, const Layout& layout);

// `folder` as the start's look resolves it: made absolute, every link on its way followed when it is the
// player's or root's. Nothing where a link of another user's is on the way, or a name on it is missing.
std::optional<fs::path> resolved_folder(const fs::path& folder);

}  // namespace mv::home

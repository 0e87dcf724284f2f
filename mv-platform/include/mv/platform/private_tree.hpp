#pragma once
// What a folder that others could pass through still holds once it is the user's alone. A process of
// another user's may have been left inside (its working folder, an open folder) and keeps every way in that
// the folders below give it; and whatever another user put there would be read, run or written through as
// the user's own. So the start that first closes a launcher folder goes through it once: every folder of
// the user's there becomes theirs alone, every file loses group and other write, and nothing of another
// user's stays in use.
//
// On Windows the profile's access lists keep others out; nothing is walked there.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mv::platform {

// What becomes of an entry of another user's (a file, a folder or a link) found inside.
enum class OthersEntry {
    // Content that is fetched again: it goes. One that cannot be removed (a folder of theirs with
    // something in it, which is not ours to empty) is set aside instead.
    Remove,
    // Renamed in its folder to "{name}.set-aside-{n}", a name nobody reads, never over anything.
    SetAside,
};

struct PrivateTree {
    std::filesystem::path folder;
    OthersEntry others = OthersEntry::SetAside;
    // The entries at the top of `folder` that are looked at; none given: every one. Below the top,
    // everything is.
    std::function<bool(std::string_view name)> at_top;
};

// Takes group and other bits off `tree.folder` (the owner's stay) and goes through what it holds, never following a link, never into a folder of
// another user's nor onto another file system, to a bounded depth; each folder is closed before it is
// listed, so nothing new comes into it after. Returns one line for the log per entry taken out of use and
// per thing that could not be done. A folder that is missing or not the user's is left as it is.
std::vector<std::string> make_tree_private(const PrivateTree& tree);

}  // namespace mv::platform

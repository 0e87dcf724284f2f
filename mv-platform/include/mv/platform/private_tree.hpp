#pragma once
// What a folder that others could pass through still holds once it is the user's alone. A process of
// another user's may have been left inside (its working folder, an open folder) and keeps every way in that
// the folders below give it; and whatever another user put there would be read, run or written through as
// the user's own. So the start that first closes a launcher folder goes through it once: every folder of
// the user's there keeps only its owner's bits, nothing that others could have written is used, nothing that
// others still hold (a descriptor opened before, a second name) reaches a secret written later, and nothing
// of another user's stays in use. Narrowing a mode revokes nothing already held, so what others could write
// or read is replaced or taken out of use, never narrowed and trusted.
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

// What the walk did, and what it could not take out of use.
struct PrivateTreeReport {
    // For the log: one line per entry taken out of use, given a new file or not looked at; beyond 20 of one
    // kind, one line that counts the rest.
    std::vector<std::string> lines;
    // Entries that are still in use though they must not be (nothing could rename or remove them), each with
    // why: the start must not go on.
    std::vector<std::string> stuck;
};

struct PrivateTree {
    std::filesystem::path folder;
    OthersEntry others = OthersEntry::SetAside;
    // The entries at the top of `folder` that are looked at; none given: every one. Below the top,
    // everything is.
    std::function<bool(std::string_view name)> at_top = {};
    // Names at the top of files that hold a secret. One of the user's that others could read, or that has a
    // second name, is copied into a new file of the user's alone that takes its name: whoever still holds
    // the old one (a descriptor, a hard link) reaches nothing written from then on.
    std::vector<std::string> secrets = {};
    // Names at the top of folders that their program makes anew when they are missing (the web view's
    // profile): one that others could read anything in, or holding a file with a second name, goes whole.
    std::vector<std::string> renewed = {};
    // The folder as the start's look opened it (a descriptor of any kind, an O_PATH handle say), or -1. When
    // given, the walk goes through it and `folder` only names it for the log: a name another user swapped
    // after the look leads the walk nowhere else.
    int held = -1;
};

// Takes group and other bits and extended access off `tree.folder` and goes through what it holds, never
// following a link, never into a folder of another user's nor onto another file system, to a bounded
// depth; each folder is closed before it is listed, so nobody else adds a name after the listing, and a
// name for setting aside is one the listing does not hold. An entry of another user's, and a file of the
// user's that others could write, is taken out of use: removed where `tree.others` says so, else set
// aside, else removed; one that can be neither is `stuck`. Folders of the user's lose group and other bits
// and keep their owner's; they and the files kept lose their extended access (where the group's bits, the
// access list's mask, let it give anything). A folder that is missing or not the user's is left as it is.
PrivateTreeReport make_tree_private(const PrivateTree& tree);

}  // namespace mv::platform

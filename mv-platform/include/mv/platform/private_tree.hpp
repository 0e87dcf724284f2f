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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mv::platform {

// What the launcher makes again by itself when a file of the folder is gone.
enum class Remade {
    // Nothing: it is the user's own (what the game wrote, a picture, a setting). Another user's is set aside;
    // the user's own that others could write is given a new file of the user's alone.
    No,
    // Fetched again when needed (a download, a cache, the release's files).
    Fetched,
    // Written anew and never read back (the log), or a leftover of a write that was cut off.
    Begun,
};

// A file of the user's that others could write and that nothing makes again, now a new file of the user's
// alone with the same bytes: what others hold of the old one reaches nothing, but what they wrote while they
// could is in it, and only the user can tell.
struct OpenFile {
    std::string path;
};

// An entry that is still in use though it must not be, with why, and what closes it.
struct Stuck {
    std::string entry;
    // The one sentence that closes it where moving or removing it is not what does ("Make room on the disk
    // (4.0 MB needed ...), then start again."); the same for each entry with the same cause. Empty: move or
    // remove it.
    std::string step = {};
};

// What the walk did, and what it could not take out of use.
struct PrivateTreeReport {
    // For the log: one line per entry taken out of use, given a new file or not looked at; beyond 20 of one
    // kind, one line that counts the rest.
    std::vector<std::string> lines;
    // Entries that are still in use though they must not be (nothing could rename or remove them, a new file
    // did not fit), each with why: the start must not go on.
    std::vector<Stuck> stuck;
    // The user's own files that others could write, each given a new file: the user is to look at them.
    std::vector<OpenFile> open;
    // Keys (see PrivateTree::keys) that others could read or hold under a second name: the caller replaces them.
    std::vector<std::filesystem::path> keys;
    // With PrivateTree::in_use, the user's own files that others could write, left as they are: each gets its
    // new file at a walk without it.
    std::vector<std::string> waiting;
    // The user's own files that others could write and that a process of the user's holds open for writing (a
    // game the launcher did not start), left as they are: one sentence each, naming the program, for the user.
    // Each gets its new file at a walk after the program closed it.
    std::vector<std::string> held;
};

struct PrivateTree {
    std::filesystem::path folder;
    // Whether the launcher makes again what stands at `relative` below `folder` ("saves/world1/level.dat",
    // or the name of a folder on the way to such files); none given: nothing is.
    std::function<Remade(std::string_view relative)> remade = {};
    // What brings back a file removed as fetched again, for its log line ("MarvoltLauncher install places it
    // anew"); none given: "it is fetched again when needed".
    std::string fetched_by = {};
    // The entries at the top of `folder` that are looked at; none given: every one. Below the top,
    // everything is.
    std::function<bool(std::string_view name)> at_top = {};
    // Names at the top of files that hold a secret. One of the user's that others could read, or that has a
    // second name, is copied into a new file of the user's alone that takes its name: whoever still holds
    // the old one (a descriptor, a hard link) reaches nothing written from then on.
    std::vector<std::string> secrets = {};
    // Among `secrets`, the keys: whoever read one keeps what it opens, so a new file with the same bytes
    // would not help. One that others could read or that has a second name is left to the caller, who puts a
    // new key in its place.
    std::vector<std::string> keys = {};
    // Names at the top of folders that their program makes anew when they are missing (the web view's
    // profile): one that others could read anything in, or holding a file with a second name, goes whole.
    std::vector<std::string> renewed = {};
    // Files the launcher reads, or runs, that get a new file of the user's whatever they show now: one an older
    // build narrowed in place looks like one never open, and a descriptor kept from before still writes into
    // it. A name at the top ("launcher.json"), or a path below `folder` ("lib/core.so").
    std::vector<std::string> fresh = {};
    // For a file at the top that others could write: what its new file holds, given its bytes as they were read
    // once; nothing: those bytes, not read again while another user may still write the old file. (A file
    // beyond 64 MiB is then not given a new file.) launcher.json's leaves out what chose a program to run,
    // which another user may have written there.
    std::function<std::optional<std::string>(std::string_view name, std::string_view bytes)> new_content = {};
    // Called with the paths of files that others could write before any of them takes its new file (their
    // copies are made by then), so that a start killed part-way can still name them.
    std::function<void(const std::vector<std::string>& paths)> before_new_files = {};
    // A program that writes the folder's files through the descriptors it holds runs (the game): a new file
    // would take the name from under what it writes from then on. A file of the user's that others could write
    // is then left as it is and named in `waiting`; the rest of the walk is as ever.
    bool in_use = false;
    // The folder as the start's look opened it (a descriptor of any kind, an O_PATH handle say), or -1. When
    // given, the walk goes through it and `folder` only names it for the log: a name another user swapped
    // after the look leads the walk nowhere else.
    int held = -1;
};

// Takes group and other bits and extended access off `tree.folder` and goes through what it holds, never
// following a link, never into a folder of another user's nor onto another file system, to a bounded
// depth; each folder is closed before it is listed, so nobody else adds a name after the listing, and a
// name for setting aside is one the listing does not hold. An entry of another user's is taken out of use:
// removed where `tree.remade` says the launcher makes it again, else set aside, else removed; one that can be
// neither is `stuck`. A file of the user's that others could write is removed where the launcher makes it
// again, and otherwise copied whole into a new file of the user's (its owner's bits, nothing for anyone else,
// no access list), synced and renamed over its name, all through the folder's descriptor, and named in
// `open`: narrowing it in place would leave it to whoever still holds it. The copies wait to land in batches
// that take at most seven eighths of the room the file system has free (a tree that fits goes in one), one
// sync for each, so a tree larger than that room gets its new files as long as its largest file fits. One that a
// process of the user's holds open for writing is left as it is and named in `held`. One that cannot be copied (no room, a
// quota, a size limit, a folder the user may not write in, a file they may not read) is left as it was and is
// `stuck`, naming the room it needs and the step for its cause. A kill leaves the old or the new file at the
// name, and the copy's temporary, which the next walk removes. Folders of the user's lose group and other bits and
// keep their owner's; they and the files kept lose their extended access (where the group's bits, the access
// list's mask, let it give anyone more than the others' bits give everyone). A folder that is missing or not
// the user's is left as it is.
PrivateTreeReport make_tree_private(const PrivateTree& tree);

}  // namespace mv::platform

#pragma once
// Moving an unpacked release from the staging folder into the game folder. Nothing in the way is
// overwritten or deleted: it is moved aside under a free ".old-N" name (which works for files the running
// game holds open), every move is journalled, and a failure undoes the moves newest first.

#include <cstdint>
#include <filesystem>
#include <span>

#include "mv/common/error.hpp"
#include "mv/release/manifest.hpp"

namespace mv::game {

struct PlacementFailure {
    Error error;
    // Every undo step succeeded (also when nothing had been moved yet): the game folder is as it was.
    bool rollback_complete = true;
};

using PlacementResult = std::expected<void, PlacementFailure>;

// `installed` is the release on disk before this one, or null; only its file list is used (files it lists
// that the new release does not are moved aside, and the folders that empties are removed).
PlacementResult install_files(const std::filesystem::path& staging, const std::filesystem::path& game,
                              std::span<const release::FileEntry> files, const release::Manifest* installed);

// Whether the installed file at `path` may stay as it is: a regular file (no link) of `size` bytes that nobody
// but its owner could write, and the player's or root's. One that others could write, or another user's, may
// hold their program rather than the release's: it counts as damaged, and the next job places it anew.
bool installed_file_fits(const std::filesystem::path& path, std::uint64_t size);

// "<name>.old-1", "<name>.old-2", ... beside `path`: the first at which nothing exists.
std::filesystem::path next_old_name(const std::filesystem::path& path);

}  // namespace mv::game

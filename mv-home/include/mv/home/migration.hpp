#pragma once
// The one-time copy of the former product's data folder ("mirevane" beside the home folder) into the
// data folder. It never overwrites and never fails: a file left out is only that file, and a copy that
// the machine let down (no room, an I/O error) is made again at the next start.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "mv/common/file.hpp"
#include "mv/home/layout.hpp"

namespace mv::home {

// What a start's copy of the old folder did.
struct Migration {
    // The new paths of the copied files, in copying order.
    std::vector<std::string> copied;
    // The files the walk found to copy: those copied, those left out and those whose copy failed. Files
    // the old layout's names leave behind, and those already present in the data folder, are not among them.
    std::size_t found = 0;
    // A copy failed for a reason of the machine: the marker is not written, so the next start walks again
    // and copies what is still missing.
    bool again = false;
    // For the log, in this order: a line for each file left out or not copied, saying why (beyond 20, one
    // count per reason), then "copied N of M files from the old data folder" when the walk found any.
    std::vector<std::string> log_lines;
};

// Runs only for the default layout and only until the ".migrated" marker exists in the data folder.
Migration migrate_legacy_home(const Layout& layout);

// A file or folder that the walk did not copy, and why.
struct LeftOut {
    fs::path path;  // in the old folder
    std::string reason;
    // The machine let the copy down (no room, an I/O error), rather than the file being left out by rule.
    bool failed = false;
};

// What a walk gathers: the copies in `batch`, and what it left out.
struct Walk {
    CopyBatch& batch;
    std::size_t added = 0;
    std::size_t refused = 0;  // files left out or failed, of those found to copy
    std::vector<LeftOut> left_out;
};

// Adds to the walk's batch every regular file of the user's own below `source` that others could not
// write and that is not yet present below `target`; each link, file or folder of another user's and file
// others could write is noted as left out instead. Each target folder is made once; the copies take their
// names when the batch lands.
void copy_tree(const fs::path& source, const fs::path& target, Walk& walk);

}  // namespace mv::home

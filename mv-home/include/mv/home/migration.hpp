#pragma once
// The one-time copy of the former product's data folder ("mirevane" beside the home folder) into the
// data folder. It never overwrites and never fails: a lost item is only that item.

#include <filesystem>
#include <string>
#include <vector>

#include "mv/common/file.hpp"
#include "mv/home/layout.hpp"

namespace mv::home {

// Runs only for the default layout and only until the ".migrated" marker exists in the data folder.
// Returns the new paths of the copied files, in copying order.
std::vector<std::string> migrate_legacy_home(const Layout& layout);

// Adds to `batch` every regular file of the user's own with a single name below `source` that is not yet
// present below `target`; links and folders of another user's are skipped. Each target folder is made
// once; the copies take their names when the batch lands.
void copy_tree(const fs::path& source, const fs::path& target, CopyBatch& batch);

}  // namespace mv::home

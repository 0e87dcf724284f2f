#pragma once
// The one-time copy of the former product's data folder ("mirevane" beside the home folder) into the
// data folder. It never overwrites and never fails: a lost item is only that item.

#include <filesystem>
#include <string>
#include <vector>

#include "mv/home/layout.hpp"

namespace mv::home {

// Runs only for the default layout and only until the ".migrated" marker exists in the data folder.
// Returns the new paths of the copied files, in copying order.
std::vector<std::string> migrate_legacy_home(const Layout& layout);

// Copies every file below `source` that is not yet present below `target`; links are skipped.
void copy_tree(const fs::path& source, const fs::path& target, std::vector<std::string>& copied);

}  // namespace mv::home

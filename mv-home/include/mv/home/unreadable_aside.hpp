#pragma once
// A file of the launcher's that could not be read in full is renamed before a save replaces it, so that
// what the player had there is never destroyed by the launcher's own write.

#include <filesystem>
#include <string_view>

#include "mv/common/error.hpp"

namespace mv::home {

// Renames `path` to "<stem>.unreadable-<date>-<n>.json" in its folder, with the first n that names
// nothing yet, and returns the new path.
Result<std::filesystem::path> keep_unreadable_file_aside(const std::filesystem::path& path, std::string_view stem,
                                                         std::string_view date);

}  // namespace mv::home

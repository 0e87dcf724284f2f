#pragma once
// The environment a child gets: the launcher's own, with the requested variables added or replaced (a name
// given twice takes its last value), less what another user could change of where programs and libraries are
// looked up: the entries of PATH and LD_LIBRARY_PATH that are not folders nobody else may write, and the
// files of LD_PRELOAD that another user could write or replace.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mv/common/error.hpp"

namespace mv::platform::detail {

// An entry of a variable that the child does not get, and why.
struct LeftOut {
    std::string variable;
    std::string entry;
    std::string why;
};

struct ChildEnvironment {
    std::vector<std::string> entries;
    std::vector<LeftOut> left_out;
};

ChildEnvironment trusted_child_environment(const std::vector<std::pair<std::string, std::string>>& added);

std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& added);

// Where a name without a slash is found along the child's PATH (the C library's default where it has none), as
// execvp finds it: the first executable regular file of that name. Nothing where none is.
std::optional<std::filesystem::path> found_along_path(const std::string& name,
                                                      const std::vector<std::string>& environment);

// The walks (program_trust.cpp). Whether `folder` (absolute) may stay on a search path: every folder from `/`
// to it changeable only by the user or root, and the folder itself writable by nobody else, sticky or not;
// false where there is no folder, an error says why it may not.
Result<bool> search_folder_passes(const std::filesystem::path& folder);
// Whether `file` (absolute) may stay preloaded: its way as to a program, and the file the user's or root's,
// writable by nobody else; false where there is no file.
Result<bool> preloaded_file_passes(const std::filesystem::path& file);

}  // namespace mv::platform::detail

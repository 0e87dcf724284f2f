#pragma once
// The environment a child gets: the launcher's own, with the requested variables added or replaced (a name
// given twice takes its last value).

#include <string>
#include <utility>
#include <vector>

namespace mv::platform::detail {

std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& added);

}  // namespace mv::platform::detail

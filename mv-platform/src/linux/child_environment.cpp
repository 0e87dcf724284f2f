#include "child_environment.hpp"

#include <unistd.h>

#include <string_view>

namespace mv::platform::detail {

std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& added) {
    auto overridden = [&](std::string_view entry) {
        auto name = entry.substr(0, entry.find('='));
        for (const auto& [added_name, value] : added) {
            if (added_name == name) return true;
        }
        return false;
    };
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        if (!overridden(*e)) env.emplace_back(*e);
    }
    for (std::size_t i = 0; i < added.size(); ++i) {
        bool later_duplicate = false;
        for (std::size_t j = i + 1; j < added.size(); ++j) later_duplicate |= added[j].first == added[i].first;
        if (!later_duplicate) env.push_back(added[i].first + "=" + added[i].second);
    }
    return env;
}

}  // namespace mv::platform::detail

#pragma once
// Builds a configuration for a test by naming only the members it cares about.

#include <optional>
#include <string>
#include <vector>

#include "mv/home/config.hpp"

namespace mv::launcher::testing {

struct ConfigOf {
    home::Config config;
    ConfigOf& settings(home::LauncherSettings v) { return config.settings = std::move(v), *this; }
    ConfigOf& client_id(std::string v) { return config.client_id = std::move(v), *this; }
    ConfigOf& game_path(std::string v) { return config.game_path = std::move(v), *this; }
    ConfigOf& profiles(std::vector<home::Profile> v) { return config.profiles = std::move(v), *this; }
    ConfigOf& last(std::string v) { return config.last = std::move(v), *this; }
    operator home::Config() const { return config; }
};

}  // namespace mv::launcher::testing

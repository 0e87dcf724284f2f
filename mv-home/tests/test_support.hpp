#pragma once
// Temporary folders and fixed environments for the tests of this library.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string_view>
#include <map>
#include <string>

#include "mv/fakes/test_env.hpp"
#include "mv/home/layout.hpp"

namespace mv::home::testing {

namespace fs = std::filesystem;

// Writes a file whole, making its folder first.
inline void put(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

struct TempDir {
    fs::path path;
    TempDir() { path = mv::fakes::make_temp_dir("mv-home"); }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
};

using EnvMap = std::map<std::string, std::string, std::less<>>;

inline EnvReader env_of(EnvMap values) { return platform::fixed_env(std::move(values)); }

}  // namespace mv::home::testing

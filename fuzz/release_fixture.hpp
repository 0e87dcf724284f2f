#pragma once
// The release the archive target checks every input against, and that the seed maker packs: a few
// files whose paths take each way a tar header can carry a name (plain, ustar prefix, pax, GNU long).

#include <string>
#include <vector>

#include "builders.hpp"

namespace mv::fuzz {

inline std::vector<release::testing::TestFile> fixture_files() {
    return {
        {"Marvolt.exe", "MZ\x90\x00 the client"},
        {"data/config.txt", "lines=3\nmode=full\n"},
        {"lib/native/" + std::string(120, 'n') + "/core.so", std::string(700, 'c')},
        {"assets/" + std::string(150, 'p') + ".pak", "pak"},
        {"empty.txt", ""},
    };
}

inline const release::Manifest& fixture_manifest() {
    static const release::Manifest manifest = release::testing::manifest_for(fixture_files());
    return manifest;
}

}  // namespace mv::fuzz

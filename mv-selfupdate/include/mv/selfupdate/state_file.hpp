#pragma once
// launcher-update.json in the home folder: the build, version and SHA-256 of the launcher release known
// to be installed. The executable knows its version but not the build number its release was published
// under; the update check needs that number to tell whether a published release is newer.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mv/common/error.hpp"

namespace mv::selfupdate {

inline constexpr std::string_view kStateFileName = "launcher-update.json";

struct State {
    std::uint64_t build = 0;
    std::string version;
    std::string sha256;
    bool operator==(const State&) const = default;
};

// The file's exact text: pretty, two spaces, keys build, version, sha256, no final line feed.
std::string serialize_state(const State& state);

// Writes through "launcher-update.tmp" beside the target and a rename, so a crash leaves the previous
// file whole. Failures are the plain I/O error, except the rename: "zapis {}" around it.
Status write_state_file(const std::filesystem::path& path, const State& state);

// An object (keys in any order, others skipped, none twice, none missing) or an array [build, version,
// sha256]; build an integer in 0..2^64-1. Anything else is no record.
std::optional<State> read_state(std::string_view bytes);

// The record in the file at `path`; a missing or unreadable file is no record too.
std::optional<State> read_state_file(const std::filesystem::path& path);

}  // namespace mv::selfupdate

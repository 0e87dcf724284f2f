#pragma once
// Semantic Versioning 2.0.0: parsing and precedence.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mv/common/error.hpp"

namespace mv::release {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;    // pre-release identifiers; empty for a release
    std::vector<std::string> build;  // build metadata; never part of precedence

    // Precedence: build metadata ignored, so 1.0.0+a and 1.0.0+b are equivalent.
    friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
    friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
};

// The whole text must be a version: no leading "v", no blanks.
Result<SemVer> parse_semver(std::string_view text);

}  // namespace mv::release

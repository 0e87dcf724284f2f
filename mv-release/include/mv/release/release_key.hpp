#pragma once
// What one executable was built as: the Ed25519 public key its game and launcher releases must be signed
// with, and the launcher version it compares those releases against. Both live in a small library of
// their own (mv-release-key), so that the demo launcher, which trusts the local world's key, is the same
// program as the production one but for that one library at link time.

#include <array>
#include <cstdint>
#include <string_view>

namespace mv::release {

// The RFC 8032 encoding of the public point A.
using ReleaseKey = std::array<std::uint8_t, 32>;

// The key compiled into this executable (the CMake setting MV_RELEASE_PUBLIC_KEY for the production one).
const ReleaseKey& builtin_release_key();

// The launcher's version (the CMake setting MV_LAUNCHER_VERSION).
std::string_view launcher_version();

}  // namespace mv::release

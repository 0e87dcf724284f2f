#pragma once
// The Ed25519 public key that signs game and launcher releases.

#include <array>
#include <cstdint>

namespace mv::release {

// The RFC 8032 encoding of the public point A.
using ReleaseKey = std::array<std::uint8_t, 32>;

// The key compiled into this build (the CMake setting MV_RELEASE_PUBLIC_KEY).
const ReleaseKey& builtin_release_key();

}  // namespace mv::release

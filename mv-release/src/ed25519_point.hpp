#pragma once
// Whether 32 bytes decode to a point of edwards25519 (RFC 8032, 5.1.3). Small-order points decode: they are
// refused later, by the strict verification.

#include <cstdint>
#include <span>

namespace mv::release {

bool ed25519_point_decodes(std::span<const std::uint8_t, 32> encoded);

}  // namespace mv::release

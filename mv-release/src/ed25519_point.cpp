#include "ed25519_point.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>

namespace mv::release {

namespace {

// p = 2^255 - 19, little-endian.
constexpr std::array<std::uint8_t, 32> kP = {0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                             0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                             0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};

// a < b for little-endian numbers of 32 bytes.
bool less_le(const std::array<std::uint8_t, 32>& a, const std::array<std::uint8_t, 32>& b) {
    for (int i = 31; i >= 0; --i) {
        if (a[static_cast<std::size_t>(i)] != b[static_cast<std::size_t>(i)])
            return a[static_cast<std::size_t>(i)] < b[static_cast<std::size_t>(i)];
    }
    return false;
}

}  // namespace

// RFC 8032, 5.1.3: y must be below p, x^2 = (y^2 - 1) / (d y^2 + 1) must have a root, and x = 0 with the
// sign bit set is no encoding. libsodium's point addition decodes both operands that way (a root, or -1)
// and refuses nothing else (no order check), so adding the point to itself tells whether it decodes;
// the two rules it does not apply are checked here first.
bool ed25519_point_decodes(std::span<const std::uint8_t, 32> encoded) {
    std::array<std::uint8_t, 32> y{};
    std::copy(encoded.begin(), encoded.end(), y.begin());
    const bool sign = (y[31] & 0x80) != 0;
    y[31] &= 0x7f;
    if (!less_le(y, kP)) return false;
    // x = 0 exactly when y^2 = 1: y = 1 or y = p - 1.
    std::array<std::uint8_t, 32> one{1}, p_minus_one = kP;
    p_minus_one[0] -= 1;
    if (y == one || y == p_minus_one) return !sign;
    if (sodium_init() < 0) return false;
    unsigned char sum[crypto_core_ed25519_BYTES];
    return crypto_core_ed25519_add(sum, encoded.data(), encoded.data()) == 0;
}

}  // namespace mv::release

#pragma once
// Small helpers of the sign-in library.

#include <cstdint>
#include <limits>

namespace mv::auth::detail {

// Counts announced by a service may be anything; saturate rather than wrap into an early expiry.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace mv::auth::detail

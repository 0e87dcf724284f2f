#pragma once
// Small text helpers of the sign-in library.

#include <cstdint>
#include <string>
#include <string_view>

namespace mv::auth::detail {

// Without Unicode White_Space at both ends.
std::string_view trim(std::string_view text);

// The first `count` characters (code points) of UTF-8 text, never cutting through one.
std::string_view first_chars(std::string_view text, std::size_t count);

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

}  // namespace mv::auth::detail

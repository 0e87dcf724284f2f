#include "../plain_config.hpp"

namespace mv::home::detail {

// The Windows build has no SIMD JSON reader: every file is read by the strict one.
std::optional<Config> read_plain_config(std::string_view, std::size_t) { return std::nullopt; }

}  // namespace mv::home::detail

#pragma once
// launcher.json the quick way, for the file as the launcher writes it.

#include <cstddef>
#include <optional>
#include <string_view>

#include "mv/home/config.hpp"

namespace mv::home::detail {

// The configuration in `text` when it is plainly valid: one JSON document, every record in object form,
// every known field of its type, no key twice in any object, nesting within the strict reader's bound.
// Anything else gives nothing, and the strict reader (parse_json) reads the text and says what is wrong:
// for every text it reads, this one gives the same configuration or nothing. `room` is how many bytes past
// the end of `text` may be read (a reader that needs more copies the text).
std::optional<Config> read_plain_config(std::string_view text, std::size_t room);

}  // namespace mv::home::detail

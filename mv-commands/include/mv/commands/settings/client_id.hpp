#pragma once
// The forms a Microsoft application (client) id may take when the player sets one.

#include <string_view>

namespace mv::commands {

// After trimming white space: a GUID in its 8-4-4-4-12 form, or 16 hexadecimal digits; either case.
bool is_valid_client_id(std::string_view text);

}  // namespace mv::commands

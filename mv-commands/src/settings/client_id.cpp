/*
 * Decides whether text is an acceptable client id: once trimmed, it must be either 16 hex digits
 * or a 36-character dashed form.
 */
#include "mv/commands/settings/client_id.hpp"

#include <algorithm>

#include "mv/common/utf8.hpp"

namespace mv::commands {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool is_valid_client_id(std::string_view text) {
    const std::string_view id = utf8::trim(text);
    if (id.size() == 16) return std::ranges::all_of(id, is_hex);
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
        // Dashes at 8, 13, 18 and 23 split the 36 characters into groups of 8-4-4-4-12 hex digits,
        // and either letter case passes.
        if (dash_place ? id[i] != '-' : !is_hex(id[i])) return false;
    }
    return true;
}

}  // namespace mv::commands

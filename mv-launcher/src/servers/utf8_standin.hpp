/*
 * Decodes, trims and truncates UTF-8 text by code point. trim and truncate step through the text
 * with decode_at, so an ill-formed byte stops a trim and counts as one code point in a truncate.
 */
#pragma once
// Temporary: the few UTF-8 helpers this code needs until the shared ones land in mv-common.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mv::launcher::utf8_standin {

// Decodes one well-formed code point at `i`; false for an ill-formed sequence.
inline bool decode_at(std::string_view s, std::size_t i, char32_t& cp, std::size_t& len) {
    // Reads s[i] unchecked, so i must be below s.size().
    auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    std::uint8_t c = b(i);
    if (c < 0x80) {
        cp = c;
        len = 1;
        return true;
    }
    // The lead byte gives the length: 0xC2..0xDF gives two, 0xE0..0xEF three and 0xF0..0xF4 four.
    // 0x80..0xC1 gives zero, and 0xF5 and up are caught below.
    std::size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (c > 0xF4 || n == 0 || i + n > s.size()) return false;
    char32_t v = c & (0xFF >> (n + 1));
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return false;
        v = (v << 6) | (b(i + k) & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values past 0x10FFFF and
    // surrogates.
    if (v < kMin[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
    cp = v;
    len = n;
    return true;
}

// These are the code points that Unicode gives the White_Space property.
inline bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

inline std::string_view trim(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        char32_t cp;
        std::size_t len;
        if (!decode_at(s, begin, cp, len) || !is_white_space(cp)) break;
        begin += len;
    }
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<std::uint8_t>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        char32_t cp;
        std::size_t len;
        if (!decode_at(s, start, cp, len) || start + len != end || !is_white_space(cp)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

// The first `max` code points, never cutting through a character.
inline std::string_view truncate(std::string_view s, std::size_t max) {
    std::size_t i = 0;
    for (std::size_t n = 0; i < s.size() && n < max; ++n) {
        char32_t cp;
        std::size_t len;
        // An ill-formed byte counts as one code point, so the loop always moves on. For example,
        // "héllo" with max 2 ends at byte 3 and gives "hé".
        i += decode_at(s, i, cp, len) ? len : 1;
    }
    return s.substr(0, i);
}

}  // namespace mv::launcher::utf8_standin

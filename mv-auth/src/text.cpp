/*
 * Decodes UTF-8 strictly, one sequence at a time, so that trim can drop Unicode white space from
 * both ends and first_chars can cut text after a count of characters without splitting a sequence.
 * decode_at is the only decoder: trim walks it forward from the start, and white_space_before
 * walks backward from the end by retrying it one, two and three bytes back.
 */
#include "text.hpp"

#include <limits>

namespace mv::auth::detail {

namespace {

bool is_white_space(char32_t cp) {
    switch (cp) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

// Decodes the well-formed sequence at `pos`; `len` 0 when the byte there does not start one.
char32_t decode_at(std::string_view s, std::size_t pos, std::size_t& len) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = b(pos);
    len = 0;
    if (lead < 0x80) {
        len = 1;
        return lead;
    }
    // Leads 0x80 to 0xC1 get no length: they are continuation bytes, or two-byte leads whose value
    // would fit in one byte.
    std::size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (n == 0 || lead > 0xF4 || pos + n > s.size()) return 0;
    // Keeps the lead's payload bits (mask 0x1F for two bytes, 0x0F for three, 0x07 for four); E2
    // 80 83 builds 0x2, then 0x80, then 0x2003, with length 3.
    char32_t cp = lead & (0xFF >> (n + 1));
    for (std::size_t i = 1; i < n; ++i) {
        if ((b(pos + i) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(pos + i) & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    len = n;
    return cp;
}

// Length of the white-space character that ends at `end`, or 0.
std::size_t white_space_before(std::string_view s, std::size_t end) {
    // Three bytes are enough since no listed white space takes four; C2 A0 fails at one byte, a
    // continuation, and matches at two.
    for (std::size_t n = 1; n <= 3 && n <= end; ++n) {
        std::size_t len = 0;
        char32_t cp = decode_at(s, end - n, len);
        if (len == n) return is_white_space(cp) ? n : 0;
    }
    return 0;
}

}  // namespace

std::string_view trim(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t len = 0;
        char32_t cp = decode_at(text, start, len);
        if (len == 0 || !is_white_space(cp)) break;
        start += len;
    }
    std::size_t end = text.size();
    while (end > start) {
        std::size_t n = white_space_before(text, end);
        if (n == 0) break;
        end -= n;
    }
    return text.substr(start, end - start);
}

std::string_view first_chars(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < count && pos < text.size(); ++i) {
        std::size_t len = 0;
        decode_at(text, pos, len);
        // A truncated sequence at the end is consumed one byte per count, so the cut never runs
        // past the text.
        pos += len == 0 ? 1 : len;  // a stray byte counts as one character, as its U+FFFD would
    }
    return text.substr(0, pos);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace mv::auth::detail

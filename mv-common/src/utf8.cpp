#include "mv/common/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace mv::utf8 {
namespace {

// Decodes one sequence at `i`. On success returns its length and sets `cp`; on failure returns the
// length of the maximal subpart of an ill-formed sequence (at least 1) and leaves `ok` false.
// The second-byte ranges follow the well-formed table of the Unicode standard (Table 3-7), which is
// what makes the "maximal subpart" come out right for overlongs and surrogates.
std::size_t step(std::string_view s, std::size_t i, char32_t& cp, bool& ok) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    ok = false;
    if (b0 < 0x80) {
        cp = b0;
        ok = true;
        return 1;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 1;
    }
    std::size_t n = 1;
    for (std::size_t k = 0; k < need; ++k) {
        if (i + n >= s.size()) return n;
        const auto b = static_cast<unsigned char>(s[i + n]);
        if (k == 0 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return n;
        cp = (cp << 6) | (b & 0x3F);
        ++n;
    }
    ok = true;
    return n;
}

}  // namespace

std::optional<std::size_t> first_invalid(std::string_view bytes) {
    char32_t cp = 0;
    bool ok = false;
    for (std::size_t i = 0; i < bytes.size();) {
        // Runs of ASCII, most of what the launcher reads, are passed over eight bytes at a time.
        for (std::uint64_t word = 0; i + 8 <= bytes.size(); i += 8) {
            std::memcpy(&word, bytes.data() + i, 8);
            if (word & 0x8080808080808080ull) break;
        }
        if (i >= bytes.size()) break;
        const std::size_t n = step(bytes, i, cp, ok);
        if (!ok) return i;
        i += n;
    }
    return std::nullopt;
}

bool is_valid(std::string_view bytes) { return !first_invalid(bytes); }

std::string replace_invalid(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    char32_t cp = 0;
    bool ok = false;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = step(bytes, i, cp, ok);
        if (ok) out.append(bytes.substr(i, n));
        else append(out, kReplacement);
        i += n;
    }
    return out;
}

std::optional<std::u32string> decode(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    char32_t cp = 0;
    bool ok = false;
    for (std::size_t i = 0; i < bytes.size();) {
        i += step(bytes, i, cp, ok);
        if (!ok) return std::nullopt;
        out.push_back(cp);
    }
    return out;
}

void append(std::string& out, char32_t cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string encode(std::u32string_view cps) {
    std::string out;
    out.reserve(cps.size());
    for (char32_t cp : cps) append(out, cp);
    return out;
}

std::size_t length(std::string_view text) {
    std::size_t i = 0;
    // A run of ASCII, most of any text here, is counted eight bytes at a time.
    for (std::uint64_t block; i + 8 <= text.size(); i += 8) {
        std::memcpy(&block, text.data() + i, 8);
        if (block & 0x8080808080808080ull) break;
    }
    std::size_t count = i;
    char32_t cp = 0;
    bool ok = false;
    // An ASCII byte is a character of its own; only the others need decoding.
    for (; i < text.size(); ++count) i += static_cast<unsigned char>(text[i]) < 0x80 ? 1 : step(text, i, cp, ok);
    return count;
}

bool is_white_space(char32_t cp) {
    switch (cp) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000: return true;
        default: return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trim_start(std::string_view text) {
    char32_t cp = 0;
    bool ok = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t n = step(text, i, cp, ok);
        if (!ok || !is_white_space(cp)) break;
        i += n;
    }
    return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
    // Walk forward once and remember where the last non-space character ended; a backward walk would
    // have to re-derive sequence boundaries in ill-formed text.
    char32_t cp = 0;
    bool ok = false;
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = step(text, i, cp, ok);
        i += n;
        if (!ok || !is_white_space(cp)) end = i;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string_view truncate(std::string_view text, std::size_t max_code_points) {
    char32_t cp = 0;
    bool ok = false;
    std::size_t i = 0;
    for (std::size_t count = 0; i < text.size() && count < max_code_points; ++count) i += step(text, i, cp, ok);
    return text.substr(0, i);
}

std::string_view truncate_bytes(std::string_view text, std::size_t max_bytes) {
    char32_t cp = 0;
    bool ok = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t n = step(text, i, cp, ok);
        if (i + n > max_bytes) break;
        i += n;
    }
    return text.substr(0, i);
}

namespace {
char ascii_fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_fold(c);
    return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_fold(a[i]) != ascii_fold(b[i])) return false;
    return true;
}

}  // namespace mv::utf8

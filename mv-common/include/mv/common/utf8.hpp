#pragma once
// UTF-8 text helpers. Outside text (answers of web services, files, user input) is checked here before it
// is trusted as text; invalid bytes never pass silently.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mv::utf8 {

inline constexpr char32_t kReplacement = U'\uFFFD';

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid(std::string_view bytes);

// Offset of the first byte that starts an ill-formed sequence, or nothing when all of it is valid.
std::optional<std::size_t> first_invalid(std::string_view bytes);

// A copy in which each maximal ill-formed subpart becomes one U+FFFD, the practice that browsers and
// the Unicode standard share, so the same input reads the same here as in the front end.
std::string replace_invalid(std::string_view bytes);

// Code points of valid text; nothing when the text is not valid UTF-8.
std::optional<std::u32string> decode(std::string_view bytes);

// Appends the UTF-8 form of a code point (surrogates and values above U+10FFFF become U+FFFD).
void append(std::string& out, char32_t cp);
std::string encode(std::u32string_view cps);

// Number of code points of valid text (each ill-formed subpart counts as one).
std::size_t length(std::string_view text);

// Unicode White_Space, not the C library's isspace.
bool is_white_space(char32_t cp);

// Text without White_Space characters at both ends. Ill-formed bytes are never trimmed.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// The first `max_code_points` code points of the text, never cutting through a character.
std::string_view truncate(std::string_view text, std::size_t max_code_points);

// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view truncate_bytes(std::string_view text, std::size_t max_bytes);

// ASCII letters folded to lower case, every other byte kept: for names and keys that compare without
// regard to ASCII case (header names, file names, user names), never for Unicode text.
std::string ascii_lower(std::string_view text);
bool ascii_iequal(std::string_view a, std::string_view b);

}  // namespace mv::utf8

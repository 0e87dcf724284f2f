#include "mv/common/utf8.hpp"

#include <gtest/gtest.h>

namespace mv::utf8 {
namespace {

struct ReplaceCase {
    std::string_view in;
    std::string_view out;
};

// Each maximal ill-formed subpart becomes one U+FFFD (the Unicode "best practice" that browsers follow).
TEST(Utf8, ReplacesEachMaximalSubpartWithOneReplacementCharacter) {
    const std::string_view R = "\xEF\xBF\xBD";
    const std::string r(R);
    const ReplaceCase cases[] = {
        {"plain ascii", "plain ascii"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},  // été stays
        {"a\x80"
         "b",
         "a\xEF\xBF\xBD"
         "b"},                                                                     // lone continuation
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong lead: each byte alone
        {"\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong 3-byte
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogate D800
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
        {"\xE2\x82"
         "x",
         "\xEF\xBF\xBD"
         "x"},                                     // truncated 3-byte: one U+FFFD
        {"\xF0\x9F\x98", "\xEF\xBF\xBD"},          // truncated 4-byte at end
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // 😀 stays
        {"\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(replace_invalid(c.in), c.out) << "input bytes: " << testing::PrintToString(std::string(c.in));
        EXPECT_EQ(is_valid(c.in), c.in == c.out) << testing::PrintToString(std::string(c.in));
    }
    (void)r;
}

TEST(Utf8, DecodeGivesCodePointsOrNothing) {
    EXPECT_EQ(decode("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), std::u32string(U"a\u00E9\u20AC\U0001F600"));
    EXPECT_FALSE(decode("a\xC3"));
    EXPECT_EQ(encode(U"a\u00E9\u20AC\U0001F600"), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(first_invalid("ab\xC3"), 2u);
}

TEST(Utf8, FirstInvalidAfterLongAsciiRuns) {
    // ASCII is skipped in eight-byte words: a fault just before, on and after a word's edge, and a
    // sequence that straddles one.
    for (std::size_t at : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u}) {
        SCOPED_TRACE(at);
        const std::string ascii(at, 'x');
        EXPECT_EQ(first_invalid(ascii + "\x80" + std::string(20, 'y')), at);
        EXPECT_EQ(first_invalid(ascii + "\xE2\x82"), at) << "cut short at the end";
        EXPECT_EQ(first_invalid(ascii + "\xC3\xA9" + std::string(20, 'y') + "\xFF"), at + 22);
        EXPECT_TRUE(is_valid(ascii + "\xF0\x9F\x98\x80" + ascii));
        EXPECT_TRUE(is_valid(ascii));
    }
}

TEST(Utf8, TrimsUnicodeWhiteSpaceNotJustAscii) {
    // NEL, NBSP, ogham space, en quad .. hair space, line/paragraph separators, narrow NBSP, MMSP, ideographic.
    const std::string spaces =
        "\t\n\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8"
        "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80";
    EXPECT_EQ(trim(spaces + "Steve \xC2\xA0 Alex" + spaces), "Steve \xC2\xA0 Alex");
    EXPECT_EQ(trim(spaces), "");
    // Zero-width space and BOM are not White_Space.
    EXPECT_EQ(trim("\xE2\x80\x8Bx\xEF\xBB\xBF"), "\xE2\x80\x8Bx\xEF\xBB\xBF");
    // Ill-formed bytes are never trimmed away.
    EXPECT_EQ(trim(" \x80 "), "\x80");
}

TEST(Utf8, TruncatesByCodePointsAndBytesOnBoundaries) {
    EXPECT_EQ(truncate("a\xC3\xA9\xF0\x9F\x98\x80z", 3), "a\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(truncate("abc", 10), "abc");
    EXPECT_EQ(length("a\xC3\xA9\xF0\x9F\x98\x80z"), 4u);
    // Long ASCII runs are counted in blocks: the characters around and after a block's end still count
    // one each, an ill-formed byte included.
    EXPECT_EQ(length("abcdefgh"), 8u);
    EXPECT_EQ(length("abcdefghijklmnopq"), 17u);
    EXPECT_EQ(length("abcdefg\xC3\xA9"), 8u);
    EXPECT_EQ(length("abcdefgh\xC3\xA9ijklmnop"), 17u);
    EXPECT_EQ(length("abcdefgh\xFFi"), 10u);
    EXPECT_EQ(truncate_bytes("abc\xE2\x82\xAC", 5), "abc");
    EXPECT_EQ(truncate_bytes("abc\xE2\x82\xAC", 6), "abc\xE2\x82\xAC");
}

TEST(Utf8, AsciiCaseFoldingLeavesOtherBytesAlone) {
    EXPECT_EQ(ascii_lower("Steve_01.JAR"), "steve_01.jar");
    EXPECT_EQ(ascii_lower("\xC3\x89T\xC3\xA9"), "\xC3\x89t\xC3\xA9");  // É stays: no Unicode folding
    EXPECT_TRUE(ascii_iequal("Content-Range", "content-RANGE"));
    EXPECT_FALSE(ascii_iequal("a", "ab"));
    EXPECT_FALSE(ascii_iequal("@", "`"));  // 0x40 and 0x60 differ by the case bit but are not letters
    EXPECT_FALSE(ascii_iequal("[", "{"));
}

}  // namespace
}  // namespace mv::utf8

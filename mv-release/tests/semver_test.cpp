/*
 * Unit tests for parse_semver and the ordering of its parsed versions. The first test checks that
 * each field of a full version is filled, including the largest 64-bit major number. The second
 * feeds invalid texts and compares the exact error text for each. The third walks an ordered chain
 * of versions and checks that each one compares below the next.
 */
#include <gtest/gtest.h>

#include "mv/release/semver.hpp"

namespace mv::release {
namespace {

TEST(SemVer, ParsesTheWholeGrammar) {
    auto v = parse_semver("1.4.0-alpha.1+b7.001");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->major, 1u);
    EXPECT_EQ(v->minor, 4u);
    EXPECT_EQ(v->patch, 0u);
    EXPECT_EQ(v->pre, (std::vector<std::string>{"alpha", "1"}));
    EXPECT_EQ(v->build, (std::vector<std::string>{"b7", "001"}));
    // This is the largest unsigned 64-bit value; the refused case one above it marks the overflow
    // boundary from the other side.
    auto big = parse_semver("18446744073709551615.0.0");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->major, 18446744073709551615ull);
}

TEST(SemVer, RefusesWhatIsNotAVersion) {
    // Pairs each rejected input with the exact message expected, so a change in wording or in the
    // named part fails the test.
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "empty string, expected a semantic version"},
        {"v1.0.0", "unexpected character 'v' while parsing major version number"},
        {"1.4", "unexpected end of input after minor version number, expected '.'"},
        {"01.4.0", "invalid leading zero in major version number"},
        {"1.00.0", "invalid leading zero in minor version number"},
        {"1.4.0 ", "unexpected character ' ' after the version"},
        {" 1.4.0", "unexpected character ' ' while parsing major version number"},
        {"18446744073709551616.0.0", "value of major version number exceeds the 64-bit limit"},
        {"1.0.0-", "empty identifier segment in pre-release identifier"},
        {"1.0.0-a..b", "empty identifier segment in pre-release identifier"},
        {"1.0.0-01", "invalid leading zero in pre-release identifier"},
        {"1.0.0-a_b", "unexpected character '_' while parsing pre-release identifier"},
        {"1.0.0+", "empty identifier segment in build metadata"},
        {"1.0.0+a+b", "unexpected character '+' while parsing build metadata"},
        {"1.0.0-a+b.", "empty identifier segment in build metadata"},
    };
    for (const auto& c : cases) {
        auto v = parse_semver(c.text);
        // ASSERT stops here if a text is wrongly accepted, so error() below is never read from a
        // successful result.
        ASSERT_FALSE(v) << c.text;
        EXPECT_EQ(v.error().text(), c.error) << c.text;
    }
    // Leading zeros are allowed in build metadata and in alphanumeric pre-release identifiers.
    EXPECT_TRUE(parse_semver("1.0.0-0a+007"));
}

// Both numeric pre-release identifiers in the 2.0.0 entries exceed 64 bits, so the longer one must
// rank higher without being converted to a 64-bit value.
TEST(SemVer, PrecedenceFollowsTheStandardChain) {
    // The example chain of Semantic Versioning 2.0.0, item 11, plus 64-bit and long numeric identifiers.
    const char* chain[] = {"1.0.0-alpha",
                           "1.0.0-alpha.1",
                           "1.0.0-alpha.beta",
                           "1.0.0-beta",
                           "1.0.0-beta.2",
                           "1.0.0-beta.11",
                           "1.0.0-rc.1",
                           "1.0.0",
                           "1.0.1",
                           "1.2.0",
                           "2.0.0-99999999999999999999",
                           "2.0.0-100000000000000000000",
                           "2.0.0",
                           "10.0.0",
                           "18446744073709551615.0.0"};
    // Only neighbouring pairs are compared; the loop bound i + 1 keeps chain[i + 1] in range.
    for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
        auto a = *parse_semver(chain[i]), b = *parse_semver(chain[i + 1]);
        EXPECT_LT(a, b) << chain[i] << " < " << chain[i + 1];
        // Checks the reverse operator too, since it can disagree with the first.
        EXPECT_GT(b, a) << chain[i + 1] << " > " << chain[i];
    }
    // Build metadata does not count for precedence.
    EXPECT_EQ(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+b"));
    EXPECT_EQ(*parse_semver("1.0.0-rc.1+x"), *parse_semver("1.0.0-rc.1"));
}

}  // namespace
}  // namespace mv::release

/*
 * Checks address parsing and validation against one table. Each input runs through parse_address,
 * which splits it into host and port, and through is_valid_server_address, which decides whether
 * the address is accepted. The two can disagree. Empty or blank input, or a host holding spaces,
 * quotes, slashes or control characters, still parses, but validation refuses it. A second test
 * checks that the length bound counts UTF-8 bytes after the outer white space is trimmed.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mv/protocol/address.hpp"

using mv::protocol::is_valid_server_address;
using mv::protocol::parse_address;
using mv::protocol::ServerAddress;

namespace {

struct AddressCase {
    std::string input;
    std::optional<ServerAddress> parsed;
    bool valid;
};

// Builds the expected parse result. Leaving out the port gives 25565, which is what a bare host
// such as "play.example.net" parses to.
std::optional<ServerAddress> at(std::string host, std::uint16_t port = 25565) {
    return ServerAddress{std::move(host), port};
}

// Each row holds an input, the parse expected from it (nullopt when parsing fails) and the
// validator's verdict. By these rows a port is decimal, 1 to 65535, with at most one leading plus
// and any number of leading zeros. An IPv6 literal with a port must be bracketed, since an
// unbracketed "::1" fails.
const AddressCase kCases[] = {
    {"play.example.net", at("play.example.net"), true},
    {"play.example.net:25570", at("play.example.net", 25570), true},
    {"  play.example.net:1\t\n", at("play.example.net", 1), true},
    {"\u3000mc.example\u00A0", at("mc.example"), true},  // Unicode white space at the ends
    {"host:65535", at("host", 65535), true},
    {"host:0", std::nullopt, false},
    {"host:65536", std::nullopt, false},
    {"host:99999999999999999999", std::nullopt, false},
    {"host:-5", std::nullopt, false},
    {"host:+25566", at("host", 25566), true},
    {"host:+", std::nullopt, false},
    {"host:-", std::nullopt, false},
    {"host:++1", std::nullopt, false},
    {"host:00025565", at("host", 25565), true},
    {"host:25a", std::nullopt, false},
    {"host:", std::nullopt, false},
    {":25565", std::nullopt, false},
    {"::1", std::nullopt, false},
    {"2001:db8::1:25565", std::nullopt, false},
    {"[2001:db8::1]", at("2001:db8::1"), true},
    {"[2001:db8::1]:25570", at("2001:db8::1", 25570), true},
    {"[::1", std::nullopt, false},
    {"[::1]x", std::nullopt, false},
    {"[::1]:", std::nullopt, false},
    {"[::1]:0", std::nullopt, false},
    {"[]", at(""), true},
    {"[a]b]:1", std::nullopt, false},  // the first ']' closes the host
    {"", at(""), false},
    {"   ", at(""), false},
    {"host :25565", at("host "), false},  // the space stays in the host, and the gate refuses it
    {"host: 25565", std::nullopt, false},
    {"two words", at("two words"), false},
    {"a\tb", at("a\tb"), false},
    {"bad\"quote", at("bad\"quote"), false},
    {"host/path", at("host/path"), false},
    {"back\\slash", at("back\\slash"), false},
    {"ctl\x01x", at("ctl\x01x"), false},
    {"c1\u0085x", at("c1\u0085x"), false},  // U+0085 is both a control and white space
    {"c1\u0090x", at("c1\u0090x"), false},
    {"serwer.żółw.pl:25570", at("serwer.żółw.pl", 25570), true},
};

}  // namespace

TEST(ServerAddress, CaseTable) {
    for (const auto& c : kCases) {
        // Names the input in any failure message, so a broken row can be found among the many the
        // loop checks.
        SCOPED_TRACE("input: \"" + c.input + "\"");
        EXPECT_EQ(parse_address(c.input), c.parsed);
        EXPECT_EQ(is_valid_server_address(c.input), c.valid);
    }
}

TEST(ServerAddress, LengthCountsBytes) {
    std::string ok(255, 'a');
    EXPECT_TRUE(is_valid_server_address(ok));
    // The two spaces on each side are trimmed before counting, so 255 letters still pass.
    EXPECT_TRUE(is_valid_server_address("  " + ok + "  "));
    // 256 bytes is one over the 255-byte bound.
    EXPECT_FALSE(is_valid_server_address(ok + "a"));
    // 127 two-byte letters plus one byte: 255 bytes; one more letter pushes it over.
    std::string wide;
    for (int i = 0; i < 127; ++i) wide += "ż";
    EXPECT_TRUE(is_valid_server_address(wide + "a"));
    EXPECT_FALSE(is_valid_server_address(wide + "ż"));
}

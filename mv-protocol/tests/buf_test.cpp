/*
 * Exercises the byte codecs: VarInt and VarLong, length-checked strings and the handshake. Every
 * read goes through a ByteCursor whose pos shows how many bytes it took. So cases check how far
 * the cursor moved as well as the result, on success and on each kind of failure. Errors are
 * compared through display(), which fixes the exact text callers see.
 */
#include <gtest/gtest.h>

#include "mv/protocol/buf.hpp"
#include "support.hpp"

namespace mv::protocol {
namespace {

using test::bytes;
using test::hex;
using Kind = ProtocolError::Kind;

TEST(VarInt, ReadsEdgeValuesAndRefusesBrokenForms) {
    // An empty value means the read must fail with error. consumed is the cursor position expected
    // afterwards, whichever way the read ends.
    struct Case {
        Bytes in;
        std::optional<std::int32_t> value;
        Kind error;
        std::uint64_t consumed;
    };
    // 0x80 0x01 reads as 0 + (1 << 7) = 128. Five bytes that all keep the continuation bit are
    // refused as VarIntTooLong once five are taken. A lone 0x80 runs out after one byte, and empty
    // input after none.
    const Case cases[] = {
        {bytes({0x00}), 0, {}, 1},
        {bytes({0x7F}), 127, {}, 1},
        {bytes({0x80, 0x01}), 128, {}, 2},
        {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x07}), 2147483647, {}, 5},
        {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), -1, {}, 5},
        {bytes({0x80, 0x80, 0x80, 0x80, 0x08}), std::numeric_limits<std::int32_t>::min(), {}, 5},
        // High bits of the fifth byte fall off the 32-bit value.
        {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x7F}), -1, {}, 5},
        {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), std::nullopt, Kind::VarIntTooLong, 5},
        {bytes({0x80}), std::nullopt, Kind::UnexpectedEnd, 1},
        {bytes({}), std::nullopt, Kind::UnexpectedEnd, 0},
    };
    for (const auto& c : cases) {
        ByteCursor cur(c.in);
        auto r = read_varint(cur);
        SCOPED_TRACE(hex(c.in));
        if (c.value) {
            ASSERT_TRUE(r.has_value()) << r.error().display();
            EXPECT_EQ(*r, *c.value);
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().kind, c.error);
            // Both UnexpectedEnd rows stop while still wanting one more byte, so they share one
            // message.
            if (c.error == Kind::UnexpectedEnd) {
                EXPECT_EQ(r.error().display(), "niespodziewany koniec danych (potrzeba 1 B, zostało 0 B)");
            }
        }
        EXPECT_EQ(cur.pos, c.consumed);
    }
}

TEST(VarInt, WritesShortestFormAndNegativesInFiveBytes) {
    // 25565 writes as 0xDD 0xC7 0x01. The low seven bits 0x5D get the continuation bit, then 199 &
    // 0x7F = 0x47 gets it too, then the final 1. A negative value is written from its 32-bit
    // pattern, so it always takes five bytes.
    const std::pair<std::int32_t, Bytes> cases[] = {
        {0, bytes({0x00})},
        {127, bytes({0x7F})},
        {128, bytes({0x80, 0x01})},
        {25565, bytes({0xDD, 0xC7, 0x01})},
        {2147483647, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x07})},
        {-1, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
    };
    for (const auto& [value, expected] : cases) {
        Bytes out;
        write_varint(out, value);
        EXPECT_EQ(hex(out), hex(expected)) << value;
        // varint_size is given the unsigned pattern, so -1 is measured as 0xFFFFFFFF and must
        // count five bytes.
        EXPECT_EQ(out.size(), varint_size(static_cast<std::uint32_t>(value)));
    }
}

TEST(VarLong, RoundTripsAndRefusesElevenBytes) {
    for (std::int64_t v :
         {std::int64_t{0}, std::int64_t{1} << 40, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min()}) {
        Bytes out;
        write_varlong(out, v);
        ByteCursor cur(out);
        EXPECT_EQ(read_varlong(cur).value(), v);
    }
    // Ten continuation bytes plus an eleventh byte are refused. The ten-byte form is still
    // accepted, since int64 min needs all ten to round-trip above.
    Bytes too_long(10, 0xFF);
    too_long.push_back(0x01);
    ByteCursor cur(too_long);
    EXPECT_EQ(read_varlong(cur).error().kind, Kind::VarIntTooLong);
}

// Writes a declared VarInt length and then actual fill bytes, so a test can make the two disagree.
Bytes string_with_length(std::int32_t declared, std::size_t actual, char fill = 'a') {
    Bytes b;
    write_varint(b, declared);
    b.insert(b.end(), actual, static_cast<std::uint8_t>(fill));
    return b;
}

TEST(ReadString, BoundsTheDeclaredLengthBeforeReading) {
    {
        // For a limit of 32,767 the byte bound is 98,304, as the next case's message shows. A
        // string of exactly that many bytes is accepted.
        auto b = string_with_length(98'304, 98'304);
        ByteCursor cur(b);
        auto r = read_string(cur, 32'767);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->size(), 98'304u);
    }
    {
        // Only the prefix is present: the length alone is refused, nothing is awaited or copied.
        auto b = string_with_length(98'305, 0);
        ByteCursor cur(b);
        auto r = read_string(cur, 32'767);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().display(), "ciąg jest za długi (98305 > 98304)");
    }
    {
        // Even INT32_MAX is refused by kind as too long, not as missing data.
        auto b = string_with_length(std::numeric_limits<std::int32_t>::max(), 0);
        ByteCursor cur(b);
        EXPECT_EQ(read_string(cur, 32'767).error().kind, Kind::StringTooLong);
    }
    {
        auto b = string_with_length(-1, 0);
        ByteCursor cur(b);
        EXPECT_EQ(read_string(cur, 32'767).error().display(), "nieprawidłowe dane: ujemna długość -1");
    }
    {
        // Ten bytes are declared and four are present, so the read fails without taking the
        // partial bytes.
        auto b = string_with_length(10, 4);
        ByteCursor cur(b);
        auto r = read_string(cur, 32'767);
        EXPECT_EQ(r.error().display(), "niespodziewany koniec danych (potrzeba 10 B, zostało 4 B)");
        EXPECT_EQ(cur.pos, 1u) << "a short string leaves the position after its length";
    }
    {
        // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte, so the string is
        // rejected.
        Bytes b = bytes({0x02, 0xC3, 0x28});
        ByteCursor cur(b);
        EXPECT_EQ(read_string(cur, 10).error().display(), "ciąg znaków nie jest poprawnym UTF-8");
    }
    {
        Bytes b;
        // write_string and read_string round-trip a non-ASCII string and leave nothing unread.
        write_string(b, "zażółć");
        ByteCursor cur(b);
        EXPECT_EQ(read_string(cur, 10).value(), "zażółć");
        EXPECT_EQ(cur.left(), 0u);
    }
}

TEST(Handshake, EncodesFieldsInOrder) {
    // Body starts with packet id 0x00. The handshake then adds protocol 777 as 0x89 0x06, host "a"
    // as length 1 and its byte, port 25565 as big-endian 0x63 0xDD, and next state 1.
    Bytes body{0x00};
    encode_handshake({777, "a", 25565, 1}, body);
    EXPECT_EQ(hex(body), "00 89 06 01 61 63 DD 01");
}

}  // namespace
}  // namespace mv::protocol

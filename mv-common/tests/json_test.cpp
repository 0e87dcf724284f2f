/*
 * Tests the strict JSON reader, the writers and the record mapping through what they show outside.
 * Each test parses text with mv::parse_json and then checks either the error's display() text or
 * the value written back by to_compact_json or to_pretty_json. The record tests run read_record
 * and write_record on a small Pair struct whose field table is shared by two Record descriptors.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "mv/common/json.hpp"
#include "mv/common/json_record.hpp"

using mv::Json;

TEST(JsonRead, StrictTable) {
    struct Case {
        std::string text;
        bool ok;
        std::string error;  // part of the error text
    };
    const Case cases[] = {
        {"{}", true, ""},
        {" \t\r\n{\"a\":1}\n ", true, ""},
        {"", false, ""},
        {"   ", false, ""},
        {"\xEF\xBB\xBF{}", false, "byte-order mark"},
        {"{\"a\":1,\"a\":2}", false, "duplicate field `a`"},
        {"{\"x\":{\"b\":[{\"b\":1,\"b\":1}]}}", false, "duplicate field `b`"},
        {"{} x", false, ""},
        {"{}{}", false, ""},
        {"[1,]", false, ""},
        {"\"\xC3\x28\"", false, ""},  // invalid UTF-8 inside a string
        {"// c\n{}", false, ""},
        {"{\"a\":NaN}", false, ""},
    };
    for (const auto& c : cases) {
        auto r = mv::parse_json(c.text);
        EXPECT_EQ(r.has_value(), c.ok) << "input: " << c.text;
        // The error fragment is checked only for an expected failure that did fail and that names
        // a fragment; an empty fragment means parsing only has to fail.
        if (!c.ok && !r.has_value() && !c.error.empty()) {
            EXPECT_NE(r.error().display().find(c.error), std::string::npos) << r.error().display();
        }
    }
}

// Every fault the reader finds ends with where it stopped: the line from 1, the column in bytes of that line
// up to the last byte read.
TEST(JsonRead, FaultsNameTheirLineAndColumn) {
    struct Case {
        std::string text;
        std::string ends_with;
    };
    const std::vector<Case> cases = {
        {"", "at line 1 column 0"},
        {"{} x", "at line 1 column 4"},
        {"{\n  \"a\": 1,\n  \"a\": 2\n}", "duplicate field `a` at line 3 column 5"},
        {"[1,\n2,\n]", "at line 3 column 1"},
        {"{\"a\":", "at line 1 column 5"},
        {"[\n" + std::string(129, '['), "nesting deeper than 128 levels at line 2 column 128"},
    };
    for (const auto& c : cases) {
        auto r = mv::parse_json(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_TRUE(r.error().display().ends_with(c.ends_with)) << c.text << " -> " << r.error().display();
    }
}

// 128 nested arrays are the deepest accepted; one more is refused, and the message names the
// limit.
TEST(JsonRead, DepthLimitIs128) {
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(mv::parse_json(nested(128)).has_value());
    auto deep = mv::parse_json(nested(129));
    ASSERT_FALSE(deep.has_value());
    EXPECT_NE(deep.error().display().find("128"), std::string::npos);
    // A hostile depth is refused without recursing through it.
    EXPECT_FALSE(mv::parse_json(nested(100000)).has_value());
}

TEST(JsonRead, DuplicatesMayBeAllowed) {
    auto r = mv::parse_json("{\"a\":1,\"b\":2,\"a\":3}", {.refuse_duplicates = false});
    ASSERT_TRUE(r.has_value());
    // With duplicates allowed, the later value replaces the earlier one and takes the later
    // position, so a moves after b.
    EXPECT_EQ(mv::to_compact_json(*r), "{\"b\":2,\"a\":3}");
}

// Large objects are checked through an index rather than a scan; order and both duplicate rules must
// come out the same as for small ones, wherever the repeated key sits.
TEST(JsonRead, LargeObjectsKeepOrderAndDuplicateRules) {
    for (int n : {3, 15, 16, 17, 40, 5000}) {
        std::string text = "{", expected = "{";
        for (int i = 0; i < n; ++i) {
            // Keys out of sorted order, with a nested object that reuses the outer keys.
            std::string key = fmt::format("k{}", (i * 7919) % n);
            // Doubled braces are fmt escapes for literal ones, giving entries such as
            // "k2":{"k2":1}. The inner object reuses the outer key, so duplicates must be judged
            // per object.
            text += fmt::format("{}\"{}\":{{\"{}\":{}}}", i ? "," : "", key, key, i);
            // The expected text equals the input because parsing keeps insertion order and the
            // compact writer adds no spaces.
            expected += fmt::format("{}\"{}\":{{\"{}\":{}}}", i ? "," : "", key, key, i);
        }
        text += "}";
        expected += "}";
        auto r = mv::parse_json(text);
        ASSERT_TRUE(r.has_value()) << n << ": " << r.error().display();
        EXPECT_EQ(mv::to_compact_json(*r), expected) << n;

        for (int repeated : {0, n / 2, n - 1}) {
            std::string key = fmt::format("k{}", (repeated * 7919) % n);
            // Drops the closing brace and appends the chosen key again with a string value; the
            // trailing }} formats as a single brace.
            std::string twice = text.substr(0, text.size() - 1) + fmt::format(",\"{}\":\"again\"}}", key);
            auto refused = mv::parse_json(twice);
            ASSERT_FALSE(refused.has_value()) << n << " " << key;
            EXPECT_TRUE(
                refused.error().display().starts_with(fmt::format("duplicate field `{}` at line 1 column ", key)))
                << refused.error().display();

            auto later = mv::parse_json(twice + "", {.refuse_duplicates = false});
            ASSERT_TRUE(later.has_value());
            EXPECT_EQ(later->size(), static_cast<std::size_t>(n));
            EXPECT_EQ(later->back(), "again") << "the later value wins, in the later position";
            EXPECT_EQ(later->find(key).value(), "again");
        }
    }
    // A key given three times keeps only its last value.
    auto thrice = mv::parse_json(R"({"a":1,"b":2,"a":3,"c":4,"a":5})", {.refuse_duplicates = false});
    ASSERT_TRUE(thrice.has_value());
    // Each repeat moves a to the end, so a follows c and holds 5.
    EXPECT_EQ(mv::to_compact_json(*thrice), R"({"b":2,"c":4,"a":5})");
}

TEST(JsonRead, NumbersKeepTheirKind) {
    // 5.0 and 1e2 are floats, so u64 refuses them. 18446744073709551615 is the largest u64, so it
    // fits u64 but not i64. 4294967296 is 2^32, one above the u32 maximum.
    auto r = mv::parse_json("[5, 5.0, -1, 18446744073709551615, 1e2, 4294967296]");
    ASSERT_TRUE(r.has_value());
    const Json& a = *r;
    EXPECT_EQ(mv::json_u64(a[0]).value(), 5u);
    EXPECT_EQ(mv::json_u64(a[1]).error().display(), "invalid type: floating point `5.0`, expected u64");
    EXPECT_EQ(mv::json_u64(a[2]).error().display(), "invalid value: integer `-1`, expected u64");
    EXPECT_EQ(mv::json_u64(a[3]).value(), 18446744073709551615ull);
    EXPECT_FALSE(mv::json_i64(a[3]).has_value());
    EXPECT_FALSE(mv::json_u64(a[4]).has_value());
    EXPECT_FALSE(mv::json_u32(a[5]).has_value());
    EXPECT_EQ(mv::json_u32(a[0]).value(), 5u);
    EXPECT_EQ(mv::json_string(a[0]).error().display(), "invalid type: integer `5`, expected a string");
    EXPECT_EQ(mv::json_bool(Json("x")).error().display(), "invalid type: string \"x\", expected a boolean");
    EXPECT_EQ(mv::json_opt_string(Json(nullptr)).value(), std::nullopt);
}

TEST(JsonWrite, PrettyIsByteExact) {
    Json v = Json::object();
    v["settings"] = Json::object({{"language", "en"}, {"width", 1280}});
    v["client_id"] = "";
    v["game_path"] = nullptr;
    v["profiles"] = Json::array();
    v["list"] = Json::array({Json::object({{"name", "A \"q\" \\ ż\n"}, {"online", false}})});
    v["empty"] = Json::object();
    // The pretty form indents two spaces per level and puts ": " after keys. It writes empty
    // containers as [] and {} and keeps insertion order. It escapes quote, backslash and newline
    // but leaves ż as raw UTF-8.
    const char* expected =
        "{\n"
        "  \"settings\": {\n"
        "    \"language\": \"en\",\n"
        "    \"width\": 1280\n"
        "  },\n"
        "  \"client_id\": \"\",\n"
        "  \"game_path\": null,\n"
        "  \"profiles\": [],\n"
        "  \"list\": [\n"
        "    {\n"
        "      \"name\": \"A \\\"q\\\" \\\\ ż\\n\",\n"
        "      \"online\": false\n"
        "    }\n"
        "  ],\n"
        "  \"empty\": {}\n"
        "}";
    EXPECT_EQ(mv::to_pretty_json(v), expected);
    EXPECT_EQ(mv::to_compact_json(v["list"]), "[{\"name\":\"A \\\"q\\\" \\\\ ż\\n\",\"online\":false}]");
}

TEST(JsonWrite, SinglePrecisionShortestForm) {
    // Each float is written with the fewest digits that read back to the same float, and whole
    // values get .0; 0.333333343f becomes 0.33333334.
    const std::pair<float, const char*> cases[] = {
        {0.02f, "0.02"},
        {1.0f, "1.0"},
        {0.5f, "0.5"},
        {0.1f, "0.1"},
        {0.0f, "0.0"},
        {1234.5f, "1234.5"},
        {0.333333343f, "0.33333334"},
    };
    for (auto [f, text] : cases) EXPECT_EQ(mv::to_compact_json(mv::json_f32(f)), text) << f;
}

namespace {

struct Pair {
    std::string name;
    bool on = false;
    std::optional<std::string> note;
};

// Only name is required. on keeps its default false when absent, and note has its own writer, so a
// missing note is written as null.
constexpr mv::Field<Pair> kPairFields[] = {
    mv::field<&Pair::name, mv::json_string>("name", mv::Need::Required),
    mv::field<&Pair::on, mv::json_bool>("on"),
    mv::field<&Pair::note, mv::json_opt_string, mv::write_opt_string>("note"),
};
// The two strings supply the type and length error messages checked in the record test.
constexpr mv::Record<Pair> kPair{kPairFields, "struct Pair", "struct Pair with 3 elements"};
// The trailing false makes this record refuse array input, as the last check of the record test
// shows.
constexpr mv::Record<Pair> kPairObjectOnly{kPairFields, "struct Pair", "struct Pair with 3 elements", false};

std::string read_pair(std::string_view text, const mv::Record<Pair>& record = kPair) {
    // value() is taken directly, so every text given must parse; the result is "ERR " plus the
    // error, or the record written back in field order.
    auto pair = mv::read_record(mv::parse_json(text).value(), record);
    if (!pair) return "ERR " + pair.error().display();
    return mv::to_compact_json(mv::write_record(*pair, record));
}

}  // namespace

TEST(JsonRecord, ReadsObjectsAndArraysAndWritesInFieldOrder) {
    // Unknown keys such as x are skipped. Arrays are read by position: two or three elements are
    // accepted, while zero or four give the length error.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"note":"n","x":[1],"name":"a"})", R"({"name":"a","on":false,"note":"n"})"},
        {R"(["a",true])", R"({"name":"a","on":true,"note":null})"},
        {R"(["a",true,null])", R"({"name":"a","on":true,"note":null})"},
        {R"({"on":true})", "ERR missing field `name`"},
        {R"({"on":1})", "ERR invalid type: integer `1`, expected a boolean"},
        {R"([])", "ERR invalid length 0, expected struct Pair with 3 elements"},
        {R"(["a",true,null,1])", "ERR invalid length 4, expected struct Pair with 3 elements"},
        {R"("a")", "ERR invalid type: string \"a\", expected struct Pair"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(read_pair(text), want) << text;
    EXPECT_EQ(read_pair(R"(["a"])", kPairObjectOnly), "ERR invalid type: sequence, expected struct Pair");
}

/*
 * Exercises parse_status_json, which turns a server's status JSON and a measured latency into a
 * status record. The description is checked through component_to_plain_text. Parsing is lenient
 * about shape: a missing or wrongly typed key keeps its default. Only text that is not JSON at
 * all, or that nests too deeply, gives an InvalidData error.
 */
#include <gtest/gtest.h>

#include "mv/protocol/session.hpp"

namespace mv::protocol {
namespace {

using namespace std::chrono_literals;

TEST(StatusJson, ReadsACompleteAnswer) {
    // The latency argument is copied into the record unchanged, and only the sample names are
    // kept, not their ids.
    auto s = parse_status_json(R"({"version":{"name":"1.21.4","protocol":769},
        "players":{"max":20,"online":3,"sample":[{"name":"Alex","id":"ec561538-f3fd-461d-aff5-086b22154bce"}]},
        "description":{"text":"Hello"},"favicon":"data:image/png;base64,AAAA"})",
                               1500ms)
                 .value();
    EXPECT_EQ(s.version_name, "1.21.4");
    EXPECT_EQ(s.protocol, 769);
    EXPECT_EQ(s.max, 20);
    EXPECT_EQ(s.online, 3);
    EXPECT_EQ(s.sample, std::vector<std::string>{"Alex"});
    EXPECT_EQ(component_to_plain_text(s.description), "Hello");
    EXPECT_EQ(s.favicon, "data:image/png;base64,AAAA");
    EXPECT_EQ(s.latency, 1500ms);
}

TEST(StatusJson, FallsBackToDefaultsForEveryMissingOrMistypedKey) {
    // A non-object root, an empty object and an object whose version and players have the wrong
    // types all still parse, with "?" and -1 marking an unknown version and protocol.
    for (std::string_view text : {"[]", "5", "{}", R"({"version":"x","players":[]})"}) {
        auto s = parse_status_json(std::string(text), 0ns).value();
        EXPECT_EQ(component_to_plain_text(s.description), "") << text;
        EXPECT_EQ(s.version_name, "?") << text;
        EXPECT_EQ(s.protocol, -1) << text;
        EXPECT_EQ(s.online, 0) << text;
        EXPECT_EQ(s.max, 0) << text;
        EXPECT_TRUE(s.sample.empty()) << text;
        EXPECT_FALSE(s.favicon.has_value()) << text;
    }
    EXPECT_EQ(component_to_plain_text(parse_status_json(R"({"description":"plain"})", 0ns)->description), "plain");
    // An empty favicon counts as absent, but an empty version name is kept rather than replaced
    // with "?".
    EXPECT_FALSE(parse_status_json(R"({"favicon":""})", 0ns)->favicon.has_value());
    EXPECT_EQ(parse_status_json(R"({"version":{"name":""}})", 0ns)->version_name, "");

    // Integer counts within 64 bits are narrowed to 32 bits, so 4294967297 (2^32 + 1) becomes 1;
    // fractions, quoted numbers, exponent forms and values past the signed 64-bit range fall back
    // to 0.
    const std::pair<std::string_view, std::int32_t> counts[] = {
        {"2.5", 0}, {"4294967297", 1}, {"-5", -5}, {"18446744073709551615", 0}, {"\"3\"", 0}, {"3e0", 0}};
    for (const auto& [value, expected] : counts) {
        auto s = parse_status_json(fmt::format(R"({{"players":{{"online":{}}}}})", value), 0ns).value();
        EXPECT_EQ(s.online, expected) << value;
    }

    // Sample entries without a string name are skipped, and the rest keep their order.
    auto s = parse_status_json(R"({"players":{"sample":[{"id":"x"},{"name":"A"},"B",{"name":5},{"name":"C"}]}})", 0ns);
    EXPECT_EQ(s->sample, (std::vector<std::string>{"A", "C"}));
}

TEST(StatusJson, OnlyTextThatIsNotJsonFails) {
    for (std::string_view text : {"", "{", "{} x", "nul"}) {
        auto r = parse_status_json(std::string(text), 0ns);
        ASSERT_FALSE(r.has_value()) << text;
        EXPECT_EQ(r.error().kind, ProtocolError::Kind::InvalidData);
        // The displayed message always starts with a fixed prefix naming the status JSON,
        // whichever way the text was broken.
        EXPECT_TRUE(r.error().display().starts_with("nieprawidłowe dane: JSON statusu: ")) << r.error().display();
    }
    // Deep nesting is refused by the reader before the component walk could recurse on it.
    std::string deep(2000, '[');
    deep += std::string(2000, ']');
    EXPECT_FALSE(parse_status_json(R"({"description":)" + deep + "}", 0ns).has_value());
    // A repeated key is not an error here: the later value wins.
    EXPECT_EQ(parse_status_json(R"({"players":{"online":1,"online":2}})", 0ns)->online, 2);
}

}  // namespace
}  // namespace mv::protocol

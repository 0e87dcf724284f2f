/*
 * Checks the JSON commands built for the presence connection, how texts are trimmed and clipped,
 * and where the client id comes from. Every expected document is compared as an exact string, so
 * key order, escaping and left-out fields are all part of the contract.
 */
#include "mv/discord/activity.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace mv::discord;
using namespace std::chrono;

namespace {

std::string repeat(std::string_view unit, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += unit;
    return s;
}

PresenceActivity with_details(std::string details) {
    PresenceActivity a;
    a.details = std::move(details);
    return a;
}

// Pid 7 and nonce "7-1" are fixed here, so only the activity part differs between the cases below.
std::string document_for(const PresenceActivity& a) { return activity_command_document(7, &a, "7-1"); }

}  // namespace

TEST(Activity, LauncherTextsGiveTheExactCommand) {
    const PresenceActivity launcher = presence_texts();
    // The nonce is the pid, a dash and the counter: pid 4321 with counter 1 gives "4321-1".
    EXPECT_EQ(
        activity_command_document(4321, &launcher, presence_nonce(4321, 1)),
        R"({"cmd":"SET_ACTIVITY","args":{"pid":4321,"activity":{"details":"Active in Marvolt",)"
        R"("state":"In the launcher","assets":{"large_image":"https://content.marvolt.net/brand/logo-mv-square.png",)"
        R"("large_text":"Marvolt"}}},"nonce":"4321-1"})");
    // The menu variant changes the state text and carries no start time.
    EXPECT_EQ(presence_texts(true).state, "In the menu");
    EXPECT_FALSE(presence_texts(true).start.has_value());
}

TEST(Activity, NoActivityIsNull) {
    // The largest 32-bit pid prints in full, and a null activity pointer is written as a JSON null
    // rather than being left out.
    EXPECT_EQ(
        activity_command_document(4294967295u, nullptr, "4294967295-18446744073709551615"),
        R"({"cmd":"SET_ACTIVITY","args":{"pid":4294967295,"activity":null},"nonce":"4294967295-18446744073709551615"})");
}

TEST(Activity, HandshakeDocument) {
    EXPECT_EQ(handshake_document("1187364502918273645"), R"({"v":1,"client_id":"1187364502918273645"})");
    // The client id is escaped like any JSON string: the quote, the backslash and the newline each
    // gain a backslash.
    EXPECT_EQ(handshake_document("a\"b\\c\n"), R"({"v":1,"client_id":"a\"b\\c\n"})");
}

// Texts are clipped to 128 characters, not bytes, after Unicode whitespace is trimmed from both
// ends, so a multi-byte character is never split.
TEST(Activity, ClipCountsCharactersAfterTrimming) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {repeat("a", 200), repeat("a", 128)},
        {repeat("a", 128), repeat("a", 128)},
        {repeat("ż", 130), repeat("ż", 128)},                       // two bytes each, one character each
        {repeat("😀", 129), repeat("😀", 128)},                     // four bytes each
        {"\u3000 " + repeat("b", 128) + "\t\n", repeat("b", 128)},  // trimmed before counting
        {" \u00a0 ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(clip_presence_text(c.in), c.out) << c.in;
}

TEST(Activity, OptionalFieldsFollowTheirRules) {
    // Details are trimmed, and fields with no value are left out, so this document holds only "d".
    PresenceActivity a = with_details("  d  ");
    EXPECT_EQ(document_for(a), R"({"cmd":"SET_ACTIVITY","args":{"pid":7,"activity":{"details":"d"}},"nonce":"7-1"})");

    a.details = "";
    a.state = " \t ";      // blank state is left out
    a.large_text = "   ";  // blank large text is sent as an empty string
    a.large_image = "";    // empty picture is left out
    EXPECT_EQ(
        document_for(a),
        R"({"cmd":"SET_ACTIVITY","args":{"pid":7,"activity":{"details":"","assets":{"large_text":""}}},"nonce":"7-1"})");

    a = with_details("x");
    a.large_image = "  https://i/a b.png ";  // the address goes unchanged
    EXPECT_EQ(
        document_for(a),
        R"({"cmd":"SET_ACTIVITY","args":{"pid":7,"activity":{"details":"x","assets":{"large_image":"  https://i/a b.png "}}},"nonce":"7-1"})");

    a = with_details("quote \" and \x01 and ł");
    EXPECT_EQ(
        document_for(a),
        R"({"cmd":"SET_ACTIVITY","args":{"pid":7,"activity":{"details":"quote \" and \u0001 and ł"}},"nonce":"7-1"})");
}

// The start is cut down to whole seconds, so 1999 ms gives 1; a start before the epoch leaves the
// timestamps object out.
TEST(Activity, StartTimeInWholeSecondsSinceTheEpoch) {
    const system_clock::time_point epoch{};
    struct Case {
        system_clock::time_point start;
        std::string timestamps;  // empty: left out
    } cases[] = {
        {epoch, R"(,"timestamps":{"start":0})"},
        {epoch + milliseconds(1999), R"(,"timestamps":{"start":1})"},
        {epoch + seconds(1700000000), R"(,"timestamps":{"start":1700000000})"},
        {epoch - milliseconds(1), ""},
    };
    for (const auto& c : cases) {
        PresenceActivity a = with_details("d");
        // Each case splices its timestamps text in right after details, the position the builder
        // uses.
        a.start = c.start;
        EXPECT_EQ(document_for(a), R"({"cmd":"SET_ACTIVITY","args":{"pid":7,"activity":{"details":"d")" + c.timestamps +
                                       R"(}},"nonce":"7-1"})");
    }
}

// The override is trimmed; an absent, empty, blank or unusable value falls back to the built-in
// id.
TEST(Activity, ClientIdFromTheEnvironment) {
    struct Case {
        std::optional<std::string> value;
        std::string expected;
    } cases[] = {
        {std::nullopt, std::string(kBuiltinDiscordClientId)},
        {"", std::string(kBuiltinDiscordClientId)},
        {"   \t", std::string(kBuiltinDiscordClientId)},
        {"\xff\xfe", std::string(kBuiltinDiscordClientId)},
        {"  123456789  ", "123456789"},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string, std::less<>> env;
        if (c.value) env.emplace(std::string(kDiscordClientIdEnv), *c.value);
        EXPECT_EQ(discord_client_id(mv::platform::fixed_env(env)), c.expected);
    }
    EXPECT_EQ(kBuiltinDiscordClientId.size(), 19u);
}

// The worker compares wanted and sent activities to skip repeated commands, so a change in the
// start time or the large text alone must count as a change.
TEST(Activity, EqualityCoversEveryField) {
    const PresenceActivity base = presence_texts();
    auto changed = base;
    EXPECT_EQ(changed, base);
    changed.start = system_clock::time_point{};
    EXPECT_NE(changed, base);
    changed = base;
    changed.large_text.reset();
    EXPECT_NE(changed, base);
}

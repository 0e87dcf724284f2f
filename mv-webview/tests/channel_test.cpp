/*
 * Tests the channel between page and host: parsing command messages into calls, turning answers
 * into replies for the bridge, building event scripts, and reading window gestures.
 */
#include <gtest/gtest.h>

#include "mv/webview/channel.hpp"
#include "mv/webview/window_script.hpp"

namespace mv::webview {
namespace {

TEST(Channel, PageMessagesBecomeCalls) {
    // Nested args survive parsing and print back compactly, with member order kept.
    auto call = parse_channel_message(R"({"cmd":"servers_save","args":{"entries":[{"name":"a"}]}})");
    ASSERT_TRUE(call) << call.error().display();
    EXPECT_EQ(call->cmd, "servers_save");
    EXPECT_EQ(to_compact_json(call->args), R"({"entries":[{"name":"a"}]})");

    // bridge.js always sends args, but a message without them (or with null) is a call without arguments.
    for (const char* text : {R"({"cmd":"bootstrap"})", R"({"cmd":"bootstrap","args":null})"}) {
        auto bare = parse_channel_message(text);
        ASSERT_TRUE(bare) << text;
        EXPECT_EQ(to_compact_json(bare->args), "{}");
    }
    // Arguments that are not an object reach the handlers as they are; their readers refuse them.
    auto odd = parse_channel_message(R"({"cmd":"x","args":[1]})");
    ASSERT_TRUE(odd);
    EXPECT_EQ(to_compact_json(odd->args), "[1]");
}

TEST(Channel, MalformedMessagesAreRefused) {
    // Empty text, non-object JSON, a missing or non-string cmd, a duplicated cmd key and cut JSON
    // are all refused with the same error prefix.
    for (const char* text : {"", "null", "\"bootstrap\"", "[]", R"({"args":{}})", R"({"cmd":5})",
                             R"({"cmd":"a","cmd":"b"})", "{\"cmd\":\"a\""}) {
        auto call = parse_channel_message(text);
        ASSERT_FALSE(call) << text;
        EXPECT_TRUE(call.error().display().starts_with("invalid command message")) << call.error().display();
    }
}

TEST(Channel, AnswersBecomeRepliesAsTheBridgeExpects) {
    // A successful answer passes its JSON through, and an empty one becomes null. An error passes
    // its text as the failure value.
    EXPECT_EQ(channel_reply(InvokeAnswer::ok(R"({"a":1})")), (ChannelReply{true, R"({"a":1})"}));
    EXPECT_EQ(channel_reply(InvokeAnswer::ok("null")), (ChannelReply{true, "null"}));
    EXPECT_EQ(channel_reply(InvokeAnswer::ok("")), (ChannelReply{true, "null"}));
    EXPECT_EQ(channel_reply(InvokeAnswer::err("HOSTING_LOCK")), (ChannelReply{false, "HOSTING_LOCK"}));
}

TEST(Channel, EmittedEventsCarryTheirPayloadAsData) {
    // The event name and payload are each written as a JSON string literal, with the payload then
    // read by JSON.parse. The call is guarded, so a page without __mvEmit does nothing; an empty
    // payload becomes null.
    EXPECT_EQ(emit_script("splash://loading", R"({"text":"Starting…"})"),
              R"(window.__mvEmit && window.__mvEmit("splash://loading", JSON.parse("{\"text\":\"Starting…\"}"));)");
    EXPECT_EQ(emit_script("splash://fade", ""),
              R"(window.__mvEmit && window.__mvEmit("splash://fade", JSON.parse("null"));)");
    // Text that would close the call and run script stays inside the string literal.
    EXPECT_EQ(emit_script("a\");alert(1);//", "1});alert(2);//"),
              R"(window.__mvEmit && window.__mvEmit("a\");alert(1);//", JSON.parse("1});alert(2);//"));)");
}

TEST(WindowScript, GesturesAreRead) {
    using K = WindowGesture::Kind;
    using E = WindowGesture::Edge;
    EXPECT_EQ(parse_window_gesture("move"), (WindowGesture{K::Move}));
    EXPECT_EQ(parse_window_gesture("resize:nw"), (WindowGesture{K::Resize, E::NorthWest}));
    EXPECT_EQ(parse_window_gesture("resize:se"), (WindowGesture{K::Resize, E::SouthEast}));
    EXPECT_EQ(parse_window_gesture("resize:s"), (WindowGesture{K::Resize, E::South}));
    // Each rejected text differs slightly from a valid one: case, a missing or doubled edge
    // letter, no colon, or a trailing space.
    for (const char* bad : {"", "Move", "resize:", "resize:x", "resize:nn", "resize", "move "})
        EXPECT_FALSE(parse_window_gesture(bad)) << bad;
    // The script must look for the same attribute the pages use to mark drag regions.
    EXPECT_NE(window_script().find("data-drag-region"), std::string_view::npos);
}

}  // namespace
}  // namespace mv::webview

// The content and friends commands through the composed launcher: what the page sends reaches the
// feature's context as a start with these variables makes it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "content_samples.hpp"
#include "fixture.hpp"
#include "mv/common/crypto.hpp"
#include "mv/common/files.hpp"
#include "mv/fakes/server.hpp"

using namespace mv::launcher;
using mv::fakes::FakeServer;
using mv::fakes::Reply;
using mv::launcher::testing::Launcher;
using namespace mv::content::testing::content_samples;

// content_cached gives the empty feed until a refresh succeeds; the refresh fetches from the fake
// server, stores the sanitized feed under cache, and later cached calls return that copy.
TEST(ContentCommands, CachedAndRefreshThroughTheDispatcher) {
    FakeServer s;
    s.on("GET", "/launcher/content.json", Reply::json(server_feed(s)));
    Launcher l;
    // apply_env rebuilds the managed contexts from the variables, so the new base reaches the
    // running launcher.
    l.env["MARVOLT_CONTENT_BASE"] = s.base();
    l.apply_env();
    EXPECT_EQ(l.call("content_cached"), kEmptyFeed);
    EXPECT_EQ(l.call_async("content_refresh"), sanitized_feed(s));
    EXPECT_EQ(mv::read_file(l.data() / "cache" / "launcher-content.json").value_or(""), sanitized_feed(s));
    EXPECT_EQ(l.call("content_cached"), sanitized_feed(s));

    // A refresh that gets 500 answers with the status and leaves the cached copy as it was.
    s.on("GET", "/launcher/content.json", Reply::json("{}", 500));
    EXPECT_EQ(l.call_async("content_refresh"), "ERR The content server answered 500.");
    EXPECT_EQ(l.call("content_cached"), sanitized_feed(s));
}

// The front end shows the reader's fault with the line and column where it stopped, as a publisher's
// editor counts them.
TEST(ContentCommands, AnInvalidFeedNamesItsLineAndColumn) {
    FakeServer s;
    Launcher l;
    l.env["MARVOLT_CONTENT_BASE"] = s.base();
    l.apply_env();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{\n  \"version\": 1,\n  \"version\": 1\n}",
         "ERR content.json is not valid: duplicate field `version` at line 3 column 11"},
        {"{\n  \"news\": [\n",
         "ERR content.json is not valid: syntax error while parsing value - unexpected end of "
         "input; expected '[', '{', or a literal at line 3 column 0"},
        {"{}\n\n x",
         "ERR content.json is not valid: syntax error while parsing value - invalid literal; last read: "
         "'{}<U+000A><U+000A> x'; expected end of input at line 3 column 2"},
    };
    // Each round replaces the reply on the same path, so one launcher sees each bad feed in turn.
    for (const auto& [feed, expected] : cases) {
        s.on("GET", "/launcher/content.json", Reply::json(feed));
        EXPECT_EQ(l.call_async("content_refresh"), expected) << feed;
    }
}

// With MARVOLT_CONTENT_FILE set, both commands read the local file; set to an empty string, they
// give the empty feed. In both cases no request is sent and no cache file is written.
TEST(ContentCommands, ContentFileVariable) {
    FakeServer s;
    Launcher l;
    l.env["MARVOLT_CONTENT_BASE"] = s.base();
    l.apply_env();
    ASSERT_TRUE(mv::write_file(l.root / "feed.json", server_feed(s)));
    l.env["MARVOLT_CONTENT_FILE"] = (l.root / "feed.json").string();
    l.apply_env();
    EXPECT_EQ(l.call("content_cached"), sanitized_feed(s));
    EXPECT_EQ(l.call_async("content_refresh"), sanitized_feed(s));
    l.env["MARVOLT_CONTENT_FILE"] = "";
    l.apply_env();
    EXPECT_EQ(l.call("content_cached"), kEmptyFeed);
    EXPECT_EQ(l.call_async("content_refresh"), kEmptyFeed);
    EXPECT_TRUE(s.requests().empty());
    EXPECT_FALSE(std::filesystem::exists(l.data() / "cache" / "launcher-content.json"));
}

// A URL on the allowed base answers the image as a JSON string and is cached under the hex SHA-256
// of the URL; other hosts are refused.
TEST(ContentCommands, ImageThroughTheDispatcher) {
    FakeServer s;
    s.on("GET", "/a.png", Reply::bytes(kPng));
    Launcher l;
    l.env["MARVOLT_CONTENT_BASE"] = s.base();
    l.apply_env();
    auto call = [&](const std::string& args) { return l.call_async("content_image", args.c_str()); };
    EXPECT_EQ(call(fmt::format(R"({{"url":"{}"}})", s.url("/a.png"))), fmt::format("\"{}\"", kPngData));
    EXPECT_TRUE(
        std::filesystem::exists(l.data() / "cache" / "launcher-images" / mv::hex_encode(mv::sha256(s.url("/a.png")))));
    EXPECT_EQ(call(R"({"url":"https://elsewhere.example/a.png"})"), "ERR This image address is not allowed.");
    // call("{}") runs twice here, once for the check and once for the failure message.
    EXPECT_TRUE(call("{}").starts_with("ERR ")) << call("{}");
    EXPECT_TRUE(call(R"({"url":5})").starts_with("ERR invalid args `url` for command `content_image`"))
        << call(R"({"url":5})");
    // Only the allowed image was fetched; the refused and malformed calls never reached the
    // server.
    EXPECT_EQ(s.requests().size(), 1u);
}

// layout accepts only the variants minecraft and face, and friends_request needs action even when
// other keys are present.
TEST(FriendsCommands, ArgumentsAndShortcuts) {
    FakeServer friends;
    Launcher l;
    l.env["MARVOLT_FRIENDS_BASE"] = friends.base();
    l.apply_env();
    EXPECT_EQ(
        l.call_async("cape_preview", R"({"asset":"x","layout":"cape"})"),
        "ERR invalid args `layout` for command `cape_preview`: unknown variant `cape`, expected `minecraft` or `face`");
    EXPECT_EQ(l.call_async("cape_preview", R"({"asset":"x","layout":"face"})"), "ERR CAPE_URL_INVALID");
    EXPECT_THAT(l.call_async("friends_request", R"({"target":null})"),
                ::testing::HasSubstr("command friends_request missing required key action"));
    EXPECT_EQ(l.call_async("friends_request", R"({"action":"logout","target":"a b","message":""})"), R"({"ok":true})");
    { *mv::state::lock_member(l.state->game_running, "game_running") = true; }
    EXPECT_EQ(l.call_async("friends_request", R"({"action":"presence","target":null,"message":null})"),
              R"({"ok":true})");
    // logout, and presence while the game runs, answer {"ok":true} without any request to the
    // friends server.
    EXPECT_TRUE(friends.requests().empty());

    // friends_connect posts to identity and answers only the profile, without the session token.
    friends.on("POST", "/api/friends/identity", Reply::json(R"({"sessionToken":"s","profile":{"name":"Player"}})"));
    EXPECT_EQ(l.call_async("friends_connect", "{}"), R"({"profile":{"name":"Player"}})");
    EXPECT_EQ(friends.requests("POST", "/api/friends/identity").size(), 1u);
}

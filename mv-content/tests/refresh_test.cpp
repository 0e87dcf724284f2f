/*
 * Tests the content feed refresh against a fake HTTP server and a throwaway cache folder. Each
 * test points a TempPlace at the fake, scripts replies for the feed path, then checks three
 * things: the JSON the refresh returns, the text left in the cache file and the requests the fake
 * recorded. A good reply yields the sanitized feed and caches it. Other failures give an ERR
 * string and leave an earlier cache alone, while a 404 deletes the cache. A configured content
 * file replaces both server and cache.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "mv/common/files.hpp"
#include "mv/fakes/server.hpp"
#include "mv/content/refresh.hpp"
#include "content_samples.hpp"
#include "temp_place.hpp"

using namespace mv::content;
using mv::content::testing::TempPlace;
using mv::fakes::FakeServer;
using mv::fakes::Reply;
using namespace mv::content::testing::content_samples;

namespace {

// Gives "<missing>" when the cache file cannot be read, so tests can assert that the cache was
// removed.
std::string cache_text(const TempPlace& t) { return mv::read_file(t.place.cache_file()).value_or("<missing>"); }

std::string refreshed(const ContentPlace& place) {
    // The fixed time makes the request's query predictable (t=1700000000). The result is either
    // the feed as JSON or "ERR " plus the error's display text, so one string comparison covers
    // success and failure alike.
    auto r = content_refresh_blocking(place, 1'700'000'000);
    return r ? content_feed_to_json(*r) : "ERR " + r.error().display();
}

}  // namespace

TEST(ContentRefresh, FeedAddressCarriesTheTime) {
    EXPECT_EQ(content_feed_url("https://content.marvolt.net", 1700000001),
              "https://content.marvolt.net/launcher/content.json?t=1700000001");
    // A negative time is sent as t=0, and a base with a port is joined the same way.
    EXPECT_EQ(content_feed_url("http://127.0.0.1:9", -5), "http://127.0.0.1:9/launcher/content.json?t=0");
}

TEST(ContentRefresh, GoodFeedIsCachedSanitizedAndCompact) {
    FakeServer s;
    TempPlace t(s.base());
    s.on("GET", "/launcher/content.json", Reply::json(server_feed(s)));
    // The refresh returns the sanitized text, not the server's raw text; the same text sits in the
    // cache file and comes back unchanged through load_cached_content.
    EXPECT_EQ(refreshed(t.place), sanitized_feed(s));
    EXPECT_EQ(cache_text(t), sanitized_feed(s));
    EXPECT_EQ(content_feed_to_json(load_cached_content(t.place)), sanitized_feed(s));

    auto requests = s.requests("GET", "/launcher/content.json");
    ASSERT_EQ(requests.size(), 1u);
    // The query carries the fixed time passed by refreshed(), and JSON is asked for explicitly.
    EXPECT_EQ(requests[0].query, "t=1700000000");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
}

TEST(ContentRefresh, FailuresKeepTheCacheAndNameTheProblem) {
    FakeServer s;
    TempPlace t(s.base());
    s.on("GET", "/launcher/content.json", Reply::json(server_feed(s)));
    // Seeds the cache with a good feed first, so every failing case below can be checked against
    // it.
    ASSERT_EQ(refreshed(t.place), sanitized_feed(s));

    struct Case {
        const char* what;
        Reply reply;
        std::string expected;  // start of the error
    };
    // Each case replaces the previous route. Only the start of the error is compared, because
    // parser and network failures append their own detail after it.
    const std::vector<Case> cases = {
        {"not JSON", Reply::json("{\"news\":["), "ERR content.json is not valid: "},
        {"newer version", Reply::json(R"({"version":2})"),
         "ERR content.json version 2 is newer than this launcher understands"},
        {"204", Reply::empty(204), "ERR The content server answered 204."},
        {"403", Reply::json("{}", 403), "ERR The content server answered 403."},
        {"500", Reply::json("{}", 500), "ERR The content server answered 500."},
        {"redirect not followed", Reply::redirect(302, "/elsewhere"), "ERR The content server answered 302."},
        {"body not UTF-8", Reply::json("{\"updated\":\"\xC3\x28\"}"),
         "ERR Could not reach the content server: Network error: "},
        {"hostile body", Reply::json(std::string(kContentTextLimit + 1, ' ') + "{}"),
         "ERR Could not reach the content server: Network error: "},
    };
    for (const auto& c : cases) {
        s.on("GET", "/launcher/content.json", c.reply);
        std::string got = refreshed(t.place);
        EXPECT_TRUE(got.starts_with(c.expected)) << c.what << ": " << got;
        // No failure here touches the cache. That includes 403 and 500, the unfollowed 302 and a
        // body of kContentTextLimit + 1 spaces.
        EXPECT_EQ(cache_text(t), sanitized_feed(s)) << c.what;
    }
    // The redirect target was never requested, so the 302 was reported rather than followed.
    EXPECT_TRUE(s.requests("GET", "/elsewhere").empty());
}

TEST(ContentRefresh, OfflineOrSlowServerFailsAndCachedFeedStays) {
    FakeServer s;
    TempPlace t(s.base());
    s.on("GET", "/launcher/content.json", Reply::json(server_feed(s)));
    ASSERT_EQ(refreshed(t.place), sanitized_feed(s));

    // The reply takes 1500 ms against a 300 ms call limit, so the call times out and reports a
    // network error.
    s.on("GET", "/launcher/content.json", Reply::json("{}").delayed(std::chrono::milliseconds(1500)));
    ContentPlace slow = t.place;
    slow.call_limit = std::chrono::milliseconds(300);
    EXPECT_TRUE(refreshed(slow).starts_with("ERR Could not reach the content server: Network error: "))
        << refreshed(slow);

    ContentPlace offline = t.place;
    // Nothing listens on a closed port, so the connection fails outright, and the cache from
    // before is still read back.
    offline.base = fmt::format("http://127.0.0.1:{}", mv::fakes::closed_port());
    std::string got = refreshed(offline);
    EXPECT_TRUE(got.starts_with("ERR Could not reach the content server: Network error: ")) << got;
    EXPECT_EQ(content_feed_to_json(load_cached_content(t.place)), sanitized_feed(s));
}

TEST(ContentRefresh, NotFoundRemovesTheCache) {
    FakeServer s;
    TempPlace t(s.base());
    s.on("GET", "/launcher/content.json", Reply::json(server_feed(s)));
    ASSERT_EQ(refreshed(t.place), sanitized_feed(s));
    s.on("GET", "/launcher/content.json", Reply::json("gone", 404));
    // A 404 is not an error: the refresh yields the empty feed and deletes the cache file.
    EXPECT_EQ(refreshed(t.place), kEmptyFeed);
    EXPECT_EQ(cache_text(t), "<missing>");
    // Removing a cache file that is already gone still succeeds.
    EXPECT_EQ(refreshed(t.place), kEmptyFeed);  // again, with no cache file to remove
    EXPECT_EQ(content_feed_to_json(load_cached_content(t.place)), kEmptyFeed);
}

TEST(ContentRefresh, DamagedCacheReadsAsEmptyFeed) {
    TempPlace t("https://content.marvolt.net");
    // Four damaged cache texts (not JSON, a newer version, a byte that is not valid UTF-8, and
    // empty) each read back as the empty feed.
    for (std::string text : {"not a feed", R"({"version":2})", "{\"updated\":\"\xFF\"}", ""}) {
        // A fresh TempPlace has no cache folder, so it is created before each write.
        ASSERT_TRUE(mv::create_dirs(t.place.cache_dir));
        ASSERT_TRUE(mv::write_file(t.place.cache_file(), text));
        EXPECT_EQ(content_feed_to_json(load_cached_content(t.place)), kEmptyFeed) << text;
    }
}

TEST(ContentRefresh, ContentFileStandsInForServerAndCache) {
    FakeServer s;
    TempPlace t(s.base());
    s.on("GET", "/launcher/content.json", Reply::json(server_feed(s)));
    ASSERT_TRUE(mv::write_file(t.root / "feed.json", server_feed(s)));

    ContentPlace with_file = t.place;
    with_file.content_file = t.root / "feed.json";
    // The content file is sanitized just like a server reply.
    EXPECT_EQ(content_feed_to_json(load_cached_content(with_file)), sanitized_feed(s));
    EXPECT_EQ(refreshed(with_file), sanitized_feed(s));

    with_file.content_file = t.root / "missing.json";
    EXPECT_EQ(content_feed_to_json(load_cached_content(with_file)), kEmptyFeed);
    // A content file that does not exist gives the empty feed, not an error.
    EXPECT_EQ(refreshed(with_file), kEmptyFeed);
    with_file.content_file = std::filesystem::path();
    // Even an empty path keeps the server out of it. The checks below confirm that no request
    // reached the fake and no cache file was written.
    EXPECT_EQ(refreshed(with_file), kEmptyFeed);

    EXPECT_TRUE(s.requests().empty());
    EXPECT_EQ(cache_text(t), "<missing>");
}

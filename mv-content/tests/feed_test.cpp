#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "mv/content/feed.hpp"

using namespace mv::content;

namespace {

constexpr std::string_view kBase = "https://content.marvolt.net";
constexpr std::string_view kEmptyFeed =
    R"({"version":0,"updated":"","panorama":null,"panoramas":[],"news":[],"partners":[]})";

std::string img(int n) { return fmt::format("https://content.marvolt.net/img/{}.png", n); }

std::string news(std::string_view title, std::string_view image, std::string_view link = "") {
    return fmt::format(R"({{"id":" n ","title":"{}","description":"d","image":"{}","link":"{}"}})", title, image, link);
}

std::string partner(std::string_view name, std::string_view ip, int logo = 1) {
    return fmt::format(R"({{"id":"p","name":"{}","logo":"{}","ip":"{}","link":""}})", name, img(logo), ip);
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : ",") + p;
    return out;
}

std::string repeated(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

struct ReadCase {
    const char* what;
    std::string doc;
    std::string expected;  // compact JSON of the feed, or "ERR " and the start of the error
};

std::string outcome(const mv::Result<Content>& r) {
    return r ? content_feed_to_json(*r) : "ERR " + r.error().display();
}

}  // namespace

TEST(ContentFeed, ReaderCases) {
    std::vector<std::string> fifteen, five_news, twenty;
    for (int i = 0; i < 15; ++i) fifteen.push_back("\"" + img(i) + "\"");
    for (int i = 0; i < 5; ++i) five_news.push_back(news(fmt::format("T{}", i), img(i)));
    for (int i = 0; i < 20; ++i) twenty.push_back(partner(fmt::format("P{}", i), "play.example"));
    std::string twelve_imgs;
    for (int i = 0; i < 12; ++i) twelve_imgs += (i ? ",\"" : "\"") + img(i) + "\"";
    const std::string n0 = R"({"id":"n","title":"T0","description":"d","image":")" + img(0) + R"(","link":""})";
    const std::string p = R"({"id":"p","name":"P","logo":")" + img(1) + R"(","ip":"play.example","link":""})";

    const std::vector<ReadCase> cases = {
        {"empty object", "{}", std::string(kEmptyFeed)},
        {"empty text", "", "ERR content.json is not valid: "},
        {"only white space", " \n\t", "ERR content.json is not valid: "},
        {"trailing text", "{} x", "ERR content.json is not valid: "},
        {"not an object", "\"feed\"",
         "ERR content.json is not valid: invalid type: string \"feed\", expected struct Content"},
        {"unknown keys skipped", R"({"x":{"a":[1,{"b":null}]},"version":1,"y":[[]],"z":null})",
         R"({"version":1,"updated":"","panorama":null,"panoramas":[],"news":[],"partners":[]})"},
        {"duplicate key", R"({"version":1,"version":1})", "ERR content.json is not valid: duplicate field `version`"},
        {"version 2", R"({"version":2})", "ERR content.json version 2 is newer than this launcher understands"},
        {"largest version", R"({"version":4294967295})",
         "ERR content.json version 4294967295 is newer than this launcher understands"},
        {"version past 32 bits", R"({"version":4294967296})", "ERR content.json is not valid: "},
        {"negative version", R"({"version":-1})", "ERR content.json is not valid: "},
        {"fractional version", R"({"version":1.5})", "ERR content.json is not valid: "},
        {"version as text", R"({"version":"1"})", "ERR content.json is not valid: "},
        {"broken document of version 2", R"({"version":2,)", "ERR content.json is not valid: "},
        {"null updated", R"({"updated":null})", "ERR content.json is not valid: "},
        {"null news", R"({"news":null})", "ERR content.json is not valid: "},
        {"null partners", R"({"partners":null})", "ERR content.json is not valid: "},
        {"numeric news id", R"({"news":[{"id":5,"title":"T","image":")" + img(0) + "\"}]}",
         "ERR content.json is not valid: invalid type: integer `5`, expected a string"},
        {"news element not a record", R"({"news":["x"]})", "ERR content.json is not valid: "},
        {"updated trimmed and cut", R"({"updated":" )" + repeated("u", 50) + " \u3000\"}",
         R"({"version":0,"updated":")" + repeated("u", 40) +
             R"(","panorama":null,"panoramas":[],"news":[],"partners":[]})"},
        {"panoramas as text", R"({"panoramas":"x"})", std::string(kEmptyFeed)},
        {"panoramas null", R"({"panoramas":null})", std::string(kEmptyFeed)},
        {"panoramas object", R"({"panoramas":{"a":"b"}})", std::string(kEmptyFeed)},
        {"panoramas mixed",
         R"({"panoramas":[1,null,")" + img(1) + R"(",{"a":1},["x"],"http://content.marvolt.net/a.png",")" + img(2) +
             "\"]}",
         R"({"version":0,"updated":"","panorama":null,"panoramas":[")" + img(1) + "\",\"" + img(2) +
             R"("],"news":[],"partners":[]})"},
        {"fifteen panoramas", R"({"panoramas":[)" + joined(fifteen) + "]}",
         R"({"version":0,"updated":"","panorama":null,"panoramas":[)" + twelve_imgs + R"(],"news":[],"partners":[]})"},
        {"panorama kept", R"({"panorama":{"url":")" + img(3) + R"(","x":1}})",
         R"({"version":0,"updated":"","panorama":{"url":")" + img(3) + R"("},"panoramas":[],"news":[],"partners":[]})"},
        {"panorama on http dropped", R"({"panorama":{"url":"http://content.marvolt.net/p.png"}})",
         std::string(kEmptyFeed)},
        {"panorama without url dropped", R"({"panorama":{}})", std::string(kEmptyFeed)},
        {"panorama as text", R"({"panorama":"x"})", "ERR content.json is not valid: "},
        {"panorama url null", R"({"panorama":{"url":null}})", "ERR content.json is not valid: "},
        {"five news keep three", R"({"news":[)" + joined(five_news) + "]}",
         R"({"version":0,"updated":"","panorama":null,"panoramas":[],"news":[)" +
             joined({R"({"id":"n","title":"T0","description":"d","image":")" + img(0) + R"(","link":""})",
                     R"({"id":"n","title":"T1","description":"d","image":")" + img(1) + R"(","link":""})",
                     R"({"id":"n","title":"T2","description":"d","image":")" + img(2) + R"(","link":""})"}) +
             R"(],"partners":[]})"},
        {"bad news dropped, caps count kept ones",
         R"({"news":[)" +
             joined({news("   ", img(9)), news("A", "https://cdn.example/a.png"),
                     news("B", "http://content.marvolt.net/b.png"), news("C", img(1) + " x"),
                     news("T0", img(0), "http://site.example/")}) +
             "]}",
         R"({"version":0,"updated":"","panorama":null,"panoramas":[],"news":[)" + n0 + R"(],"partners":[]})"},
        {"twenty partners keep twelve", R"({"partners":[)" + joined(twenty) + "]}", ""},
        {"partner ip trimmed, bad ips dropped",
         R"({"partners":[)" +
             joined({partner("A", "play example"), partner("B", "play.example/x"), partner("C", "play.example:0"),
                     partner("  ", "play.example"), partner("P", "  play.example  ")}) +
             "]}",
         R"({"version":0,"updated":"","panorama":null,"panoramas":[],"news":[],"partners":[)" + p + "]}"},
        {"feed as array", R"([1,"u",[")" + img(3) + R"("],5,[["n","T0","d",")" + img(0) + R"("]],[]])",
         R"({"version":1,"updated":"u","panorama":{"url":")" + img(3) + R"("},"panoramas":[],"news":[)" + n0 +
             R"(],"partners":[]})"},
        {"feed array too long", "[0,\"\",null,[],[],[],1]", "ERR content.json is not valid: invalid length 7"},
        {"news array too long", R"({"news":[["a","b","c","d","e","f"]]})", "ERR content.json is not valid: "},
    };
    for (const auto& c : cases) {
        std::string got = outcome(parse_content(c.doc, kBase));
        if (c.expected.starts_with("ERR ")) {
            EXPECT_TRUE(got.starts_with(c.expected)) << c.what << ": " << got;
        } else if (!c.expected.empty()) {
            EXPECT_EQ(got, c.expected) << c.what;
        }
    }
    auto partners = parse_content(R"({"partners":[)" + joined(twenty) + "]}", kBase);
    ASSERT_TRUE(partners);
    ASSERT_EQ(partners->partners.size(), 12u);
    EXPECT_EQ(partners->partners.back().name, "P11");
}

TEST(ContentFeed, TextsAreCutByCharactersAfterTrimming) {
    const std::string wide = repeated("\u017C", 90);  // two bytes each
    auto feed = parse_content(R"({"news":[{"id":")" + repeated("i", 70) + R"(","title":"  )" + repeated("t", 100) +
                                  R"(","description":")" + repeated("d", 200) + R"(","image":")" + img(0) +
                                  R"(","link":"https://site.example/x"},{"title":")" + wide + R"(","image":")" +
                                  img(1) + R"("}],"partners":[{"name":")" + wide + R"(","logo":")" + img(2) +
                                  R"(","ip":"[::1]:25566"}]})",
                              kBase);
    ASSERT_TRUE(feed) << feed.error().display();
    ASSERT_EQ(feed->news.size(), 2u);
    EXPECT_EQ(feed->news[0].id, repeated("i", 64));
    EXPECT_EQ(feed->news[0].title, repeated("t", 80));
    EXPECT_EQ(feed->news[0].description, repeated("d", 160));
    EXPECT_EQ(feed->news[0].link, "https://site.example/x");
    EXPECT_EQ(feed->news[1].title, repeated("\u017C", 80));
    ASSERT_EQ(feed->partners.size(), 1u);
    EXPECT_EQ(feed->partners[0].name, repeated("\u017C", 40));
    EXPECT_EQ(feed->partners[0].ip, "[::1]:25566");

    // A sanitized feed reads back as itself.
    auto again = parse_content(content_feed_to_json(*feed), kBase);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *feed);
}

TEST(ContentFeed, WriterIsCompactInRecordOrderWithJsonEscapes) {
    Content c;
    c.version = 1;
    c.updated = "a\"b\\c\n\x01\u00e9/";
    c.panorama = Panorama{"https://content.marvolt.net/p.png"};
    c.panoramas = {"x"};
    c.news = {NewsItem{"1", "T", "", "i", ""}};
    c.partners = {Partner{"p", "N", "l", "h:1", "k"}};
    EXPECT_EQ(content_feed_to_json(c),
              "{\"version\":1,\"updated\":\"a\\\"b\\\\c\\n\\u0001\u00e9/\",\"panorama\":{\"url\":"
              "\"https://content.marvolt.net/p.png\"},\"panoramas\":[\"x\"],\"news\":[{\"id\":\"1\",\"title\":\"T\","
              "\"description\":\"\",\"image\":\"i\",\"link\":\"\"}],\"partners\":[{\"id\":\"p\",\"name\":\"N\","
              "\"logo\":\"l\",\"ip\":\"h:1\",\"link\":\"k\"}]}");
    EXPECT_EQ(content_feed_to_json(Content{}), kEmptyFeed);
}

TEST(ContentFeed, ImageAddressRule) {
    const std::string data_prefix = "data:image/png;base64,";
    const std::string data_8mib = data_prefix + std::string(8 * 1024 * 1024 - data_prefix.size(), 'A');
    const std::string on_server = "https://content.marvolt.net/";
    struct Case {
        std::string url;
        std::string base;
        bool allowed;
    };
    const std::string prod(kBase);
    const std::vector<Case> cases = {
        {"data:image/png;base64,", prod, true},
        {"data:image/png;base64,not base64 at all!", prod, true},
        {data_8mib, prod, true},
        {data_8mib + "A", prod, false},
        {"data:image/png,abc", prod, false},
        {"data:text/plain;base64,QUFB", prod, false},
        {"DATA:image/png;base64,", prod, false},
        {"data:image", prod, false},  // shorter than 11 bytes
        {on_server + "a.png", prod, true},
        {on_server + std::string(399 - on_server.size(), 'a'), prod, true},
        {on_server + std::string(400 - on_server.size(), 'a'), prod, false},
        {"HTTPS://content.marvolt.net/a.png", prod, false},
        {"http://content.marvolt.net/a.png", prod, false},
        {"https://content.marvolt.net:443/a.png", prod, false},
        {"https://content.marvolt.net@evil.example/a.png", prod, false},
        {"https://content.marvolt.net.evil.example/a.png", prod, false},
        {"https://evil.example/https://content.marvolt.net/a.png", prod, false},
        {"https://content.marvolt.net", prod, false},
        {on_server + "a b.png", prod, false},
        {on_server + "a\tb.png", prod, false},
        {on_server + "a\u3000b.png", prod, false},
        {on_server + "a\u00A0b.png", prod, false},
        // A fake on loopback passes the same rule through the effective base.
        {"http://127.0.0.1:5000/a.png", "http://127.0.0.1:5000", true},
        {"http://127.0.0.1:50001/a.png", "http://127.0.0.1:5000", false},
        {"https://127.0.0.1:5000/a.png", "http://127.0.0.1:5000", false},
        {"http://127.0.0.1:5000@127.0.0.2/a.png", "http://127.0.0.1:5000", false},
        {on_server + "a.png", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_allowed_image_url(c.url, c.base), c.allowed)
            << c.url.substr(0, 80) << " (" << c.url.size() << " bytes)";
}

TEST(ContentFeed, LinkAddressRule) {
    const std::string host = "https://any.example/";
    struct Case {
        std::string url;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"https://", true},
        {"https:/", false},
        {host + std::string(399 - host.size(), 'a'), true},
        {host + std::string(400 - host.size(), 'a'), false},
        {"https:// x.example/", false},
        {"http://any.example/", false},
        {"javascript:alert(1)//https://", false},
        {"HTTPS://any.example/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_allowed_link_url(c.url), c.allowed) << c.url.substr(0, 60);
}

TEST(ContentFeed, LenientStringList) {
    EXPECT_EQ(deserialize_string_list_lenient(mv::parse_json(R"(["a",1,null,"b",[],{}])").value()),
              (std::vector<std::string>{"a", "b"}));
    for (const char* v : {"null", "\"a\"", "{}", "3"})
        EXPECT_TRUE(deserialize_string_list_lenient(mv::parse_json(v).value()).empty()) << v;
}

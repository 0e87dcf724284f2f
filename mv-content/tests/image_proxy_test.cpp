#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "mv/common/crypto.hpp"
#include "mv/common/files.hpp"
#include "mv/fakes/server.hpp"
#include "mv/content/image_proxy.hpp"
#include "content_samples.hpp"
#include "temp_place.hpp"

using namespace mv::content;
using mv::content::testing::TempPlace;
using mv::content::testing::content_samples::kPng;
using mv::content::testing::content_samples::kPngData;
using mv::fakes::FakeServer;
using mv::fakes::Reply;

namespace {

using namespace std::string_literals;

constexpr std::string_view kNotAllowed = "ERR This image address is not allowed.";
constexpr std::string_view kUnsupported = "ERR The file is not a supported image (PNG, JPEG, WebP or GIF).";

std::string image(const ContentPlace& place, std::string_view url) {
    auto r = content_image_blocking(place, url);
    return r ? *r : "ERR " + r.error().display();
}

std::size_t cached_files(const TempPlace& t) {
    std::error_code ec;
    auto dir = t.place.cache_dir / kImageCacheFolder;
    if (!std::filesystem::exists(dir, ec)) return 0;
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

}  // namespace

TEST(ContentImage, KindsByFirstBytes) {
    struct Case {
        std::string bytes;
        const char* type;  // nullptr: none
    };
    const std::vector<Case> cases = {
        {"\x89PNG"s, "image/png"},
        {"\x89PNG garbage \0 after"s, "image/png"},
        {"\x89PN"s, nullptr},
        {"\xFF\xD8\xFF"s, "image/jpeg"},
        {"\xFF\xD8"s, nullptr},
        {"RIFF\0\0\0\0WEBPV"s, "image/webp"},
        {"RIFF\0\0\0\0WEBP"s, nullptr},  // 12 bytes: one short
        {"RIFF\0\0\0\0WAVEfmt"s, nullptr},
        {"GIF87a"s, "image/gif"},
        {"GIF89a"s, "image/gif"},
        {"GIF8"s, "image/gif"},
        {"GIF"s, nullptr},
        {""s, nullptr},
        {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>"s, nullptr},
        {"\0\0\1\0"s, nullptr},  // an icon file
        {"<!DOCTYPE html>"s, nullptr},
    };
    for (const auto& c : cases) {
        auto type = image_mime_type(c.bytes);
        if (c.type) {
            EXPECT_EQ(type, std::optional<std::string_view>(c.type)) << mv::hex_encode(c.bytes);
        } else {
            EXPECT_EQ(type, std::nullopt) << mv::hex_encode(c.bytes);
        }
    }
}

TEST(ContentImage, DownloadedOnceThenAnsweredFromTheCache) {
    auto s = std::make_unique<FakeServer>();
    TempPlace t(s->base());
    s->on("GET", "/img/a.png", Reply::bytes(kPng));
    const std::string url = s->url("/img/a.png?v=1");
    EXPECT_EQ(image(t.place, url), kPngData);
    EXPECT_EQ(mv::read_file(image_cache_path(t.place, url)).value_or(""), kPng);
    EXPECT_EQ(image_cache_path(t.place, url).filename().string(), mv::hex_encode(mv::sha256(url)));
    EXPECT_EQ(s->requests().size(), 1u);

    EXPECT_EQ(image(t.place, url), kPngData);
    EXPECT_EQ(s->requests().size(), 1u);

    // Another query is another picture.
    EXPECT_EQ(image(t.place, s->url("/img/a.png?v=2")), kPngData);
    EXPECT_EQ(cached_files(t), 2u);

    // With the server gone the cached picture still comes back.
    s.reset();
    EXPECT_EQ(image(t.place, url), kPngData);
}

TEST(ContentImage, ForeignAddressesAreRefusedWithoutARequest) {
    FakeServer s;
    TempPlace t(s.base());
    s.on("GET", "/*", Reply::bytes(kPng));
    const std::string port = std::to_string(s.port());
    for (const std::string& url : std::vector<std::string>{
             "https://127.0.0.1:" + port + "/a.png",                         // another scheme
             "http://localhost:" + port + "/a.png",                          // another host name
             "http://127.0.0.1:" + std::to_string(s.port() + 1) + "/a.png",  // another port
             "http://127.0.0.1:" + port + "@127.0.0.2/a.png",                // user part before another host
             "http://127.0.0.1:" + port + ".evil.example/a.png",
             "http://127.0.0.1:" + port + "/a b.png",
             "http://127.0.0.1:" + port + "/" + std::string(400, 'a'),
             "https://content.marvolt.net/a.png",  // production host while the fake is the base
             "data:text/plain;base64,QUFB",
             "file:///etc/passwd",
         })
        EXPECT_EQ(image(t.place, url), kNotAllowed) << url.substr(0, 80);
    EXPECT_TRUE(s.requests().empty());
    EXPECT_EQ(cached_files(t), 0u);
}

TEST(ContentImage, DataAddressesComeBackUnchanged) {
    TempPlace t("https://content.marvolt.net");
    for (std::string url : {"data:image/png;base64,", "data:image/png;base64,%%% not base64"})
        EXPECT_EQ(image(t.place, url), url);
    EXPECT_FALSE(std::filesystem::exists(t.place.cache_dir));
}

TEST(ContentImage, DownloadFailures) {
    FakeServer s;
    TempPlace t(s.base());
    s.on("GET", "/png", Reply::bytes(kPng));
    s.on("GET", "/moved", Reply::redirect(302, "/png"));
    s.on("GET", "/missing", Reply::text("no", 404));
    s.on("GET", "/svg", Reply::text("<svg xmlns=\"http://www.w3.org/2000/svg\"/>"));
    s.on("GET", "/html", Reply::text("<!DOCTYPE html><p>hi"));
    s.on("GET", "/limit", Reply::bytes(kPng + std::string(kImageBodyLimit - kPng.size(), 'x')));
    s.on("GET", "/over", Reply::bytes(kPng + std::string(kImageBodyLimit + 1 - kPng.size(), 'x')));
    s.on("GET", "/hostile", Reply::bytes(kPng + std::string(16u << 20, 'x')));
    struct Case {
        const char* path;
        std::string expected;  // start of the answer
    };
    const std::vector<Case> cases = {
        {"/moved", "ERR Could not download the image: Network error: HTTP 302"},
        {"/missing", "ERR Could not download the image: Network error: HTTP 404"},
        {"/svg", std::string(kUnsupported)},
        {"/html", std::string(kUnsupported)},
        {"/over", "ERR Could not download the image: Network error: "},
        {"/hostile", "ERR Could not download the image: Network error: "},
    };
    for (const auto& c : cases) {
        std::string got = image(t.place, s.url(c.path));
        EXPECT_TRUE(got.starts_with(c.expected)) << c.path << ": " << got.substr(0, 200);
        EXPECT_EQ(got.starts_with("ERR"), true) << c.path;
    }
    EXPECT_EQ(cached_files(t), 0u);
    EXPECT_TRUE(s.requests("GET", "/png").empty());  // the redirect was not followed

    EXPECT_TRUE(image(t.place, s.url("/limit")).starts_with("data:image/png;base64,iVBORw0KGgphYmN4"));
    EXPECT_EQ(cached_files(t), 1u);
}

TEST(ContentImage, CacheFileWithoutSignatureIsFetchedAgain) {
    FakeServer s;
    TempPlace t(s.base());
    s.on("GET", "/a.gif", Reply::bytes("GIF89a-1"));
    const std::string url = s.url("/a.gif");
    ASSERT_TRUE(mv::create_dirs(image_cache_path(t.place, url).parent_path()));
    ASSERT_TRUE(mv::write_file(image_cache_path(t.place, url), ""));
    EXPECT_EQ(image(t.place, url), "data:image/gif;base64,R0lGODlhLTE=");
    EXPECT_EQ(mv::read_file(image_cache_path(t.place, url)).value_or(""), "GIF89a-1");
    EXPECT_EQ(s.requests().size(), 1u);
}

/*
 * Tests the app's mv scheme: mapping addresses to asset table paths, splitting media types,
 * serving embedded files from the built asset table, and building app URLs.
 */
#include <gtest/gtest.h>

#include "mv/webview/asset_scheme.hpp"

#include "mv/web_assets/assets.hpp"

namespace mv::webview {
namespace {

// Only the exact host app, with no port, maps to a path. The query and fragment are dropped and
// percent escapes are decoded, while an escaped NUL, bad hex digits or a cut escape refuse the
// whole address.
TEST(AssetScheme, AddressesMapToTablePaths) {
    struct Case {
        const char* uri;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"mv://app/index.html", "/index.html"},
        {"mv://app/img/panoramas/river.webp?v=2#top", "/img/panoramas/river.webp"},
        {"mv://app/fonts/dm%2Dsans-400.woff2", "/fonts/dm-sans-400.woff2"},
        {"mv://app/", "/"},
        {"mv://app", std::nullopt},                  // no path at all
        {"mv://app.evil/index.html", std::nullopt},  // another host that starts alike
        {"mv://app:80/index.html", std::nullopt},
        {"mv://other/index.html", std::nullopt},
        {"https://app/index.html", std::nullopt},
        {"mv://app/a%00b", std::nullopt},  // escaped NUL
        {"mv://app/a%zz", std::nullopt},
        {"mv://app/a%4", std::nullopt},  // cut escape
    };
    for (const auto& c : cases) EXPECT_EQ(asset_path_of_uri(c.uri), c.path) << c.uri;
}

// The type is the trimmed text before the first semicolon. Of the parameters only charset is kept,
// even after others and with stray spaces; with no charset it is empty.
TEST(AssetScheme, MediaTypesSplitIntoTypeAndCharset) {
    EXPECT_EQ(split_media_type("text/html; charset=utf-8"), (MediaType{"text/html", "utf-8"}));
    EXPECT_EQ(split_media_type("font/woff2"), (MediaType{"font/woff2", ""}));
    EXPECT_EQ(split_media_type("text/css ;  q=1; charset=utf-8 "), (MediaType{"text/css", "utf-8"}));
}

TEST(AssetScheme, ServesTheCarriedFilesWithTheirTypes) {
    struct Case {
        const char* uri;
        const char* type;
        const char* charset;
    };
    const Case cases[] = {
        {"mv://app/index.html", "text/html", "utf-8"},
        {"mv://app/main.js", "text/javascript", "utf-8"},
        {"mv://app/lib/bridge.js", "text/javascript", "utf-8"},
        {"mv://app/pages/play.js", "text/javascript", "utf-8"},
        {"mv://app/i18n/pl.js", "text/javascript", "utf-8"},
        {"mv://app/styles/frame.css", "text/css", "utf-8"},
        {"mv://app/img/tray.png", "image/png", ""},
        {"mv://app/img/panoramas/river.webp", "image/webp", ""},
        {"mv://app/fonts/dm-sans-400.woff2", "font/woff2", ""},
    };
    // Each carried file must be found and carry its expected type. Text types come with utf-8 and
    // binary ones with no charset, and every body must be non-empty.
    for (const auto& c : cases) {
        auto served = serve_app_asset(web_assets::asset_table(), c.uri);
        ASSERT_TRUE(served) << c.uri << ": " << served.error().display();
        EXPECT_EQ(served->media_type, (MediaType{c.type, c.charset})) << c.uri;
        EXPECT_FALSE(served->body.empty()) << c.uri;
    }
    auto page = serve_app_asset(web_assets::asset_table(), "mv://app/index.html?x=1");
    ASSERT_TRUE(page);
    // The start of the page text shows that the stored page body was decompressed before being
    // served, as the test's message requires.
    EXPECT_TRUE(page->body.starts_with("<!doctype html>")) << "the body must be the decompressed page";
    auto png = serve_app_asset(web_assets::asset_table(), "mv://app/img/tray.png");
    ASSERT_TRUE(png);
    // A PNG file begins with one byte and then the letters PNG, so bytes 1 to 3 show the image
    // arrived as its raw bytes.
    EXPECT_EQ(png->body.substr(1, 3), "PNG");
}

TEST(AssetScheme, UnknownAndEscapingAddressesAreNotFound) {
    // A bare slash, a missing file, a parent step, a doubled slash and names outside the table all
    // give the same not-found error, carrying the full address.
    for (const char* uri : {"mv://app/", "mv://app/missing.html", "mv://app/../index.html", "mv://app/CMakeLists.txt",
                            "mv://app//index.html", "mv://app/src/assets.cpp"}) {
        auto served = serve_app_asset(web_assets::asset_table(), uri);
        ASSERT_FALSE(served) << uri;
        EXPECT_EQ(served.error().display(), std::string("not found: ") + uri);
    }
}

TEST(AssetScheme, WithoutATableNothingIsFound) {
    // An empty table finds nothing and reports it exactly as a missing file.
    auto served = serve_app_asset(AssetTable{}, "mv://app/index.html");
    ASSERT_FALSE(served);
    EXPECT_EQ(served.error().display(), "not found: mv://app/index.html");
}

TEST(AssetScheme, AppUrlNamesThePage) { EXPECT_EQ(app_url("splash.html"), "mv://app/splash.html"); }

}  // namespace
}  // namespace mv::webview

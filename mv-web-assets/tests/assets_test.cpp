/*
 * Checks the compiled-in file table against the web/ folder on disk. The table must hold exactly
 * that folder's files, apart from node_modules and hidden files. Each row must decompress to the
 * same bytes as its file and be found again by find_asset. Look-ups must match exact paths from
 * the root only. Damaged or cut-off Brotli data must give an error.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "mv/web_assets/assets.hpp"

namespace fs = std::filesystem;
using mv::web_assets::Asset;

namespace {

// Falls back to the current folder when MV_TEST_SOURCE_DIR is not set, so the test then depends on
// where it is run from.
fs::path web_dir() {
    const char* root = std::getenv("MV_TEST_SOURCE_DIR");
    return fs::path(root ? root : ".") / "web";
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // Reads in binary mode so that the bytes compare exactly; a file that cannot be opened reads
    // as an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The files the table must carry: all of web/.
std::set<std::string> carried_sources() {
    std::set<std::string> out;
    const fs::path root = web_dir();
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        const std::string rel = e.path().lexically_relative(root).generic_string();
        if (rel.starts_with("node_modules/")) continue;
        // Skips any path with a part that begins with a dot, for example ".gitignore" or
        // "lib/.cache/x".
        if (rel.starts_with('.') || rel.find("/.") != std::string::npos) continue;
        // Adds the leading slash that table paths carry.
        out.insert("/" + rel);
    }
    return out;
}

}  // namespace

TEST(AssetTable, CarriesEveryFileOfTheFrontEndAndNothingElse) {
    std::set<std::string> in_table;
    for (const Asset& a : mv::web_assets::assets()) in_table.insert(std::string(a.path));
    EXPECT_EQ(in_table, carried_sources());
    // The set drops repeated paths, so the sizes match only when no path appears twice in the
    // table.
    EXPECT_EQ(in_table.size(), mv::web_assets::assets().size()) << "a path appears twice";
}

TEST(AssetTable, EveryFileDecompressesToItsSourceBytes) {
    for (const Asset& a : mv::web_assets::assets()) {
        SCOPED_TRACE(std::string(a.path));
        auto bytes = mv::web_assets::decompress(a);
        ASSERT_TRUE(bytes.has_value()) << bytes.error().display();
        // substr(1) drops the leading "/"; joining an absolute path with operator/ would replace
        // web_dir instead of extending it.
        EXPECT_EQ(*bytes, read_file(web_dir() / std::string(a.path.substr(1))));
        EXPECT_LT(a.brotli.size(), bytes->size() + 64) << "compression should not grow a file much";
        // The search must land on this very row; that needs the rows sorted by path with each path
        // appearing once.
        EXPECT_EQ(mv::web_assets::find_asset(a.path), &a) << "rows out of order for the look-up";
    }
}

// Only exact, case-sensitive paths from the root are found: no relative path, no "/" or empty
// path, no folder, and no ".." segments.
TEST(AssetTable, LooksUpPathsFromTheRootOnly) {
    struct Case {
        const char* path;
        const char* mime;  // nullptr: no row
    };
    const Case cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/splash.html", "text/html; charset=utf-8"},
        {"/main.js", "text/javascript; charset=utf-8"},
        {"/lib/bridge.js", "text/javascript; charset=utf-8"},
        {"/pages/hosting.js", "text/javascript; charset=utf-8"},
        {"/i18n/pl.js", "text/javascript; charset=utf-8"},
        {"/styles/pages/servers.css", "text/css; charset=utf-8"},
        {"/tokens.css", "text/css; charset=utf-8"},
        {"/fonts/dm-sans-700.woff2", "font/woff2"},
        {"/fonts/LICENSES/DMSans-OFL.txt", "text/plain; charset=utf-8"},
        {"/img/donut.png", "image/png"},
        {"/img/panoramas/world-color.webp", "image/webp"},
        {"index.html", nullptr},
        {"/", nullptr},
        {"", nullptr},
        {"/missing.js", nullptr},
        {"/app.js", nullptr},
        {"/pages/", nullptr},
        {"/CMakeLists.txt", nullptr},
        {"/src/assets.cpp", nullptr},
        {"/img/../index.html", nullptr},
        {"/INDEX.HTML", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Asset* a = mv::web_assets::find_asset(c.path);
        if (c.mime == nullptr) {
            EXPECT_EQ(a, nullptr);
        } else {
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->path, c.path);
            EXPECT_EQ(a->mime, c.mime);
        }
    }
}

TEST(AssetTable, DamagedDataIsAnErrorNotAFile) {
    const Asset* real = mv::web_assets::find_asset("/main.js");
    ASSERT_NE(real, nullptr);

    const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x13, 0x37};
    const Asset bad{"/bad.js", "text/javascript", garbage};
    auto r = mv::web_assets::decompress(bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().display().find("decompressing /bad.js"), std::string::npos) << r.error().display();

    // Keeps only the first half of a real stream, so the decoder runs out of input and the
    // "truncated" error is expected rather than a decoder error.
    const Asset truncated{"/main.js", real->mime, real->brotli.first(real->brotli.size() / 2)};
    auto t = mv::web_assets::decompress(truncated);
    ASSERT_FALSE(t.has_value());
    EXPECT_NE(t.error().display().find("truncated"), std::string::npos) << t.error().display();
}

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "mv/platform/desktop_open.hpp"
#include "../temp_dir.hpp"

namespace mv::platform {
namespace {

using namespace std::chrono_literals;
using testing::read_text;
using testing::TempDir;

// A stand-in for xdg-open that records how many arguments it got and each one, then exits with `code`.
std::filesystem::path fake_opener(const TempDir& dir, int code, const std::string& extra = "") {
    auto script = dir / "fake-xdg-open";
    testing::write_text(script, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + (dir / "record").string() + "'\n" +
                                    extra + "exit " + std::to_string(code) + "\n");
    ::chmod(script.c_str(), 0755);
    return script;
}

TEST(XdgOpener, HandsTheTargetOverAsOneArgument) {
    TempDir dir;
    XdgOpener opener(fake_opener(dir, 0));
    const std::string targets[] = {
        "https://example.invalid/a?b=1&c=2;d=$(id)",
        "/home/user/My Games/'quoted' \"folder\"; rm -rf ~",
    };
    for (const auto& target : targets) {
        ASSERT_TRUE(opener.open(target)) << target;
        EXPECT_EQ(read_text(dir / "record"), "1\n" + target + "\n");
    }
}

TEST(XdgOpener, ATargetThatLooksLikeAnOptionStaysAPath) {
    TempDir dir;
    XdgOpener opener(fake_opener(dir, 0));
    ASSERT_TRUE(opener.open("--manual"));
    EXPECT_EQ(read_text(dir / "record"), "1\n./--manual\n");
}

TEST(XdgOpener, HandlerFailureCarriesItsCode) {
    TempDir dir;
    XdgOpener opener(fake_opener(dir, 3));
    auto r = opener.open("/no/such/folder");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "could not open /no/such/folder (code 3)");
}

TEST(XdgOpener, MissingOpenerIsAnError) {
    TempDir dir;
    XdgOpener opener(dir / "missing-xdg-open");
    auto r = opener.open("https://example.invalid/");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().display().starts_with("could not open https://example.invalid/: ")) << r.error().display();
}

// xdg-open is looked up only along the PATH a child gets: a folder others may write, even first on PATH, is
// never where it comes from.
TEST(XdgOpener, IsNeverTakenFromAFolderOthersMayWrite) {
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    for (const auto& [name, mode] : {std::pair{"open", 0777u}, std::pair{"mine", 0755u}}) {
        std::filesystem::create_directory(dir / name);
        ::chmod((dir / name).c_str(), mode);
        const auto opener = dir / name / "xdg-open";
        testing::write_text(opener, "#!/bin/sh\necho \"$1\" > '" + (dir / name).string() + ".ran'\n");
        ::chmod(opener.c_str(), 0755);
    }
    const char* given = std::getenv("PATH");
    const std::string before = given ? given : "";
    const struct {
        std::string path;
        bool opens;
    } rows[] = {
        {(dir / "open").string() + ":" + (dir / "mine").string(), true},
        {(dir / "open").string(), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        std::filesystem::remove(dir / "mine.ran");
        ::setenv("PATH", row.path.c_str(), 1);
        const auto opened = XdgOpener().open("https://example.invalid/");
        ::setenv("PATH", before.c_str(), 1);
        EXPECT_EQ(opened.has_value(), row.opens);
        EXPECT_EQ(std::filesystem::exists(dir / "mine.ran"), row.opens);
        EXPECT_FALSE(std::filesystem::exists(dir / "open.ran")) << "the opener from a folder others may write ran";
    }
}

TEST(XdgOpener, AHandlerThatKeepsRunningCountsAsOpened) {
    TempDir dir;
    // The handler outlives the opener's 50 ms wait by far, so that a loaded machine cannot blur the two;
    // it lets go of the test's output at once.
    XdgOpener opener(fake_opener(dir, 0, "exec >/dev/null 2>&1\nsleep 20\n"), 50ms);
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(opener.open("https://example.invalid/"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
}  // namespace mv::platform

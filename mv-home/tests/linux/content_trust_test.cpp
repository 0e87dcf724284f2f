// Whose content an opened file may hold, by its mode and by where it really lies. The rows with another
// user's files run through the launcher itself (mv-launcher's ContentTrust tests).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "mv/home/content_trust.hpp"
#include "../test_support.hpp"

using namespace mv::home;
using namespace mv::home::testing;

TEST(ContentTrust, AFileOthersCouldWriteMayHoldTheirContentWhereverItLies) {
    TempDir t;
    const struct {
        unsigned mode;
        const char* why;  // empty: it may be used
    } rows[] = {
        {0644, ""}, {0600, ""}, {0755, ""}, {0646, "other users could write it"}, {0777, "other users could write it"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mode);
        const fs::path path = t.path / "file";
        put(path, "bytes");
        ::chmod(path.c_str(), row.mode);
        auto file = mv::open_for_reading(path);
        ASSERT_TRUE(file);
        for (const FilePlace place : {FilePlace::LauncherFolders, FilePlace::ChosenByPlayer})
            EXPECT_EQ(foreign_content(*file, place).value_or(""), row.why);
    }
}

// A launcher folder that is the player's link to a folder of theirs elsewhere is that folder, as the start's look
// resolved it.
TEST(ContentTrust, WhereAFileLiesIsWhereItReallyIsWhateverLinksLedToIt) {
    TempDir t;
    const fs::path home = t.path / "home";
    const fs::path data = t.path / "data";
    const fs::path elsewhere = t.path / "elsewhere";
    put(home / "game" / "Marvolt.exe", "game");
    put(data / "launcher.json", "{}");
    put(elsewhere / "game", "game");
    fs::create_symlink(home / "game" / "Marvolt.exe", elsewhere / "to-home");
    fs::create_symlink(elsewhere / "game", home / "game" / "to-elsewhere");
    fs::create_symlink(home, t.path / "home-link");
    // A fixed folder the player moved to another drive of theirs, their link left at its name.
    put(t.path / "drive" / "downloads" / "archive", "archive");
    fs::create_directory_symlink(t.path / "drive" / "downloads", home / "downloads");
    // The layout names the home folder through a link and the data folder through "..".
    const Layout layout(env_of({{"MARVOLT_HOME", (t.path / "home-link").string()},
                                {"MARVOLT_DATA_DIR", (elsewhere / ".." / "data").string()}}));
    const struct {
        fs::path path;
        FilePlace place;
    } rows[] = {
        {home / "game" / "Marvolt.exe", FilePlace::LauncherFolders},
        {data / "launcher.json", FilePlace::LauncherFolders},
        {elsewhere / "game", FilePlace::ChosenByPlayer},
        {elsewhere / "to-home", FilePlace::LauncherFolders},
        {home / "game" / "to-elsewhere", FilePlace::LeadsOut},
        {t.path / "home-link" / "game" / "to-elsewhere", FilePlace::LeadsOut},
        {t.path / "home-link" / "game" / "Marvolt.exe", FilePlace::LauncherFolders},
        {home / "downloads" / "archive", FilePlace::LauncherFolders},
        {t.path / "drive" / "downloads" / "archive", FilePlace::LauncherFolders},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path.string());
        auto file = mv::open_for_reading(row.path);
        ASSERT_TRUE(file);
        EXPECT_EQ(place_of(*file, row.path, layout), row.place);
    }
}

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "mv/platform/folder_trust.hpp"
#include "../temp_dir.hpp"

namespace mv::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

unsigned folder_mode(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return static_cast<unsigned>(st.st_mode & 07777);
}

void make_folder_at(const fs::path& path, unsigned mode) {
    fs::create_directories(path);
    ::chmod(path.c_str(), mode);
}

bool any_line_has(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
}

TEST(FolderTrust, EachOwnFolderEndsExactly0700AndThoseChangedAreListed) {
    TempDir dir;
    make_folder_at(dir.path(), 0755);
    make_folder_at(dir / "a", 0755);
    make_folder_at(dir / "a" / "b", 0700);
    make_folder_at(dir / "c", 02775);
    fs::create_directory_symlink(dir / "c", dir / "link");
    make_folder_at(dir / "open", 0777);
    make_folder_at(dir / "open" / "old", 0777);
    make_folder_at(dir / "old", 0755);

    const std::vector<OwnFolder> own = {
        {dir / "a", "the home folder", {"MARVOLT_HOME"}},
        {dir / "a" / "b", "the home folder", {"MARVOLT_HOME"}},
        {dir / "c", "the data folder", {"MARVOLT_DATA_DIR"}},
        {dir / "link", "the data folder", {"MARVOLT_DATA_DIR"}},  // the same folder as c, through a link
        {dir / "a" / "..", "the key's folder", {"XDG_CONFIG_HOME"}},
        {dir / "missing", "the data folder", {"MARVOLT_DATA_DIR"}},
    };
    // Under a folder that others may write and that is none of the launcher's: left out, not narrowed.
    const std::vector<OwnFolder> if_trusted = {{dir / "open" / "old", "the old data folder", {}},
                                               {dir / "old", "the old data folder", {}}};
    auto trust = trust_own_folders(own, if_trusted);
    ASSERT_TRUE(trust) << trust.error().display();
    EXPECT_EQ(trust->made_private, (std::vector<std::size_t>{0, 2, 3, 4}));
    for (const char* name : {"a", "c", "old"}) EXPECT_EQ(folder_mode(dir / name), 0700u) << name;
    EXPECT_EQ(folder_mode(dir.path()), 0700u) << "a folder named through .. is looked at as any other";
    EXPECT_TRUE(any_line_has(trust->notes,
                             "made " + (dir / "a").string() + " private: others could reach it (mode 0755, now 0700)"));
    EXPECT_TRUE(any_line_has(
        trust->notes, "made " + (dir / "c").string() + " private: others could write to it (mode 2775, now 0700)"));
    ASSERT_EQ(trust->left_out.size(), 2u);
    ASSERT_TRUE(trust->left_out[0]);
    EXPECT_NE(trust->left_out[0]->find("chmod go-w " + (dir / "open").string()), std::string::npos)
        << *trust->left_out[0];
    EXPECT_FALSE(trust->left_out[1]);
    EXPECT_EQ(folder_mode(dir / "open" / "old"), 0777u);

    auto again = trust_own_folders(own, if_trusted);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->made_private.empty());
    EXPECT_TRUE(again->notes.empty());
}

TEST(FolderTrust, AFolderAboveThatOthersMayWriteRefusesNamingTheChmodAndWhatMovesEachFolderThrough) {
    struct Row {
        const char* name;
        bool key_under_open;
        bool names_key_variable;
    };
    for (const Row& row : {Row{"only the home folder passes", false, false}, Row{"both pass", true, true}}) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        make_folder_at(dir.path(), 0755);
        make_folder_at(dir / "open", 0777);
        make_folder_at(dir / "open" / "home", 0755);
        const fs::path key = row.key_under_open ? dir / "open" / "config" : dir / "config";
        make_folder_at(key, 0755);
        const std::vector<OwnFolder> own = {
            {dir / "open" / "home", "the home folder", {"MARVOLT_HOME", "XDG_DATA_HOME"}},
            {dir / "open" / "home" / "game", "the home folder", {"MARVOLT_HOME", "XDG_DATA_HOME"}},
            {key, "the key's folder", {"XDG_CONFIG_HOME"}},
        };
        auto trust = trust_own_folders(own);
        ASSERT_FALSE(trust);
        const std::string text = trust.error().display();
        EXPECT_NE(text.find("chmod go-w " + (dir / "open").string()), std::string::npos) << text;
        EXPECT_NE(text.find("the home folder with MARVOLT_HOME or XDG_DATA_HOME"), std::string::npos) << text;
        EXPECT_EQ(text.find("XDG_CONFIG_HOME") != std::string::npos, row.names_key_variable) << text;
        EXPECT_EQ(folder_mode(dir / "open" / "home"), 0755u) << "nothing is changed on a refusal";
        EXPECT_EQ(folder_mode(key), 0755u);
    }
}

}  // namespace
}  // namespace mv::platform

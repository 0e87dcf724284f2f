// The once-over of a folder that has just been closed to others, on a tree planted as each row says: what
// the walk does with the names it gives, the folders it must not go into and the depth it stops at.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../temp_dir.hpp"
#include "mv/fakes/other_users.hpp"
#include "mv/platform/private_tree.hpp"

namespace mv::platform::private_tree_testing {
namespace {

namespace fs = std::filesystem;
using platform::testing::TempDir;

struct stat info_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) st.st_mode = 0;
    return st;
}

unsigned mode_of(const fs::path& path) { return info_of(path).st_mode & 07777; }

void plant_file(const fs::path& path, uid_t owner, unsigned mode, const std::string& bytes = "x") {
    std::ofstream(path) << bytes;
    ::lchown(path.c_str(), owner, owner);
    ::chmod(path.c_str(), mode);
}

void plant_folder(const fs::path& path, uid_t owner, unsigned mode) {
    fs::create_directories(path);
    ::lchown(path.c_str(), owner, owner);
    ::chmod(path.c_str(), mode);
}

bool logged(const std::vector<std::string>& lines, const std::string& text) {
    return std::ranges::any_of(lines, [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

constexpr uid_t kOther = fakes::kOtherUser;

TEST(PrivateTree, NamesGivenToOthersEntriesNeverReplaceAnythingAndAreNotGivenTwice) {
    if (!fakes::can_act_as_other_users()) GTEST_SKIP() << "needs root to give files to another user";
    TempDir dir;
    const fs::path top = dir / "skins";
    plant_folder(top, ::geteuid(), 0777);
    plant_file(top / "a.png", kOther, 0644, "theirs");
    plant_file(top / "a.png.set-aside-1", ::geteuid(), 0600, "mine");
    const std::string long_name(255, 'n');
    plant_file(top / long_name, kOther, 0644);
    plant_file(top / "b.png.set-aside-3", kOther, 0644);

    const auto lines = make_tree_private({.folder = top});

    EXPECT_EQ(mode_of(top), 0700u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(top / "a.png")));
    EXPECT_EQ(info_of(top / "a.png.set-aside-2").st_uid, kOther) << "the first free name";
    std::ifstream mine(top / "a.png.set-aside-1");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(mine), {}), "mine") << "nothing is renamed over";
    EXPECT_TRUE(logged(lines, "a.png, a file of the user with uid 4242, as a.png.set-aside-2")) << lines.size();
    EXPECT_FALSE(fs::exists(fs::symlink_status(top / long_name)));
    EXPECT_EQ(info_of(top / (long_name.substr(0, 255 - 12) + ".set-aside-1")).st_uid, kOther)
        << "a name at the system's limit is cut to fit";
    EXPECT_EQ(info_of(top / "b.png.set-aside-3").st_uid, kOther) << "set aside before: left as it is";
    EXPECT_EQ(lines.size(), 2u);
}

TEST(PrivateTree, TheWalkStaysOnItsFileSystemOffLinksAndAtTheNamesItIsGiven) {
    TempDir dir;
    const uid_t me = ::geteuid();
    const fs::path top = dir / "data";
    plant_folder(top, me, 0777);
    plant_folder(top / "logs", me, 0777);  // not one of the names at the top
    plant_file(top / "launcher.json", me, 0666);
    plant_file(top / "notes.txt", me, 0666);
    const fs::path outside = dir / "outside";
    plant_folder(outside, me, 0777);
    fs::create_directory_symlink(outside, top / "launcher.link");
    fs::path deep = top / "launcher.deep";
    plant_folder(deep, me, 0777);
    for (int i = 0; i < 70; ++i) plant_folder(deep /= "d", me, 0777);

    const auto lines = make_tree_private(
        {.folder = top, .at_top = [](std::string_view name) { return name.starts_with("launcher."); }});

    EXPECT_EQ(mode_of(top / "launcher.json"), 0644u);
    EXPECT_EQ(mode_of(top / "notes.txt"), 0666u) << "not a name of the launcher's";
    EXPECT_EQ(mode_of(top / "logs"), 0777u) << "not a name of the launcher's";
    EXPECT_EQ(mode_of(outside), 0777u) << "a link is not followed";
    fs::path at = top / "launcher.deep";
    for (int depth = 1; depth <= 65; ++depth, at /= "d") ASSERT_EQ(mode_of(at), 0700u) << depth;
    EXPECT_EQ(mode_of(at), 0777u) << "the walk ends at its depth";
    EXPECT_TRUE(logged(lines, "more than 64 folders deep")) << (lines.empty() ? "" : lines.front());

    if (!fakes::can_act_as_other_users()) GTEST_SKIP() << "needs root to mount a file system inside";
    const fs::path mounted = top / "launcher.mount";
    plant_folder(mounted, me, 0777);
    if (::mount("tmpfs", mounted.c_str(), "tmpfs", 0, "mode=0777") != 0) GTEST_SKIP() << "could not mount tmpfs";
    plant_file(mounted / "inside", kOther, 0666);
    const auto again = make_tree_private({.folder = top});
    const unsigned inside = mode_of(mounted / "inside");
    ::umount2(mounted.c_str(), MNT_DETACH);
    EXPECT_EQ(inside, 0666u) << "another file system is not walked";
    EXPECT_TRUE(logged(again, "did not go into " + mounted.string()));
}

}  // namespace
}  // namespace mv::platform::private_tree_testing

#include <gtest/gtest.h>

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "mv/platform/program_trust.hpp"
#include "../temp_dir.hpp"

namespace mv::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A user the test may give files to, who is nobody the test runs as.
constexpr uid_t kStranger = 4242;

void folder(const fs::path& path, unsigned mode, uid_t owner = ::geteuid()) {
    fs::create_directories(path);
    ::chmod(path.c_str(), mode);
    (void)::chown(path.c_str(), owner, static_cast<gid_t>(-1));
}

void program(const fs::path& path, const std::string& bytes, unsigned mode = 0755, uid_t owner = ::geteuid()) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    ::chmod(path.c_str(), mode);
    (void)::chown(path.c_str(), owner, static_cast<gid_t>(-1));
}

// Every folder from / to the program is looked at, through the links on the way; the refusal names the
// folder and what takes others' write away. The program's own file is the caller's to judge.
TEST(ProgramTrust, EveryFolderOnTheWayAndTheScriptsInterpreterAreLookedAt) {
    const bool root = ::geteuid() == 0;
    const struct {
        const char* name;
        bool needs_root;  // gives files to another user
        std::function<fs::path(const TempDir&)> make;
        std::string refusal;  // empty: opened; "{}" stands for the test's folder
        std::string real;     // where it really lies, when opened
    } rows[] = {
        {"in folders nobody else may write", false,
         [](const TempDir& t) {
             folder(t / "bin", 0755);
             program(t / "bin" / "game",
                     "\x7f"
                     "ELF");
             return t / "bin" / "game";
         },
         "", "{}/bin/game"},
        {"in a folder others may write, no sticky bit", false,
         [](const TempDir& t) {
             folder(t / "open", 0777);
             program(t / "open" / "game",
                     "\x7f"
                     "ELF");
             return t / "open" / "game";
         },
         "the folder {}/open on its way can be written by other users (mode 0777, no sticky bit), who could put "
         "another program in its place; take their write permission away (chmod go-w {}/open",
         ""},
        {"in a sticky folder others may write", false,
         [](const TempDir& t) {
             folder(t / "shared", 01777);
             program(t / "shared" / "game",
                     "\x7f"
                     "ELF");
             return t / "shared" / "game";
         },
         "", "{}/shared/game"},
        {"through a link, into a folder others may write", false,
         [](const TempDir& t) {
             folder(t / "open", 0777);
             folder(t / "bin", 0755);
             program(t / "open" / "game",
                     "\x7f"
                     "ELF");
             fs::create_symlink("../open/game", t / "bin" / "game");
             return t / "bin" / "game";
         },
         "the folder {}/open on its way can be written", ""},
        {"through a link and back up with ..", false,
         [](const TempDir& t) {
             folder(t / "bin" / "deep", 0755);
             fs::create_directory_symlink(t / "bin" / "deep", t / "link");
             program(t / "bin" / "game",
                     "\x7f"
                     "ELF");
             return t / "link" / ".." / "game";
         },
         "", "{}/bin/game"},
        {"a script whose interpreter lies in a folder others may write", false,
         [](const TempDir& t) {
             folder(t / "bin", 0755);
             folder(t / "open", 0777);
             program(t / "open" / "sh",
                     "\x7f"
                     "ELF");
             program(t / "bin" / "game", "#! " + (t / "open" / "sh").string() + " -e\nexit 0\n");
             return t / "bin" / "game";
         },
         "its interpreter {}/open/sh: the folder {}/open on its way can be written", ""},
        {"a script whose interpreter others may write", false,
         [](const TempDir& t) {
             folder(t / "bin", 0755);
             program(t / "bin" / "sh",
                     "\x7f"
                     "ELF",
                     0757);
             program(t / "bin" / "game", "#!" + (t / "bin" / "sh").string() + "\nexit 0\n");
             return t / "bin" / "game";
         },
         "its interpreter {}/bin/sh: it can be written by other users; take their write permission away (chmod go-w "
         "{}/bin/sh)",
         ""},
        {"a script whose interpreter is a script of a script", false,
         [](const TempDir& t) {
             folder(t / "bin", 0755);
             folder(t / "open", 0777);
             program(t / "open" / "sh",
                     "\x7f"
                     "ELF");
             program(t / "bin" / "inner", "#!" + (t / "open" / "sh").string() + "\n");
             program(t / "bin" / "outer", "#!" + (t / "bin" / "inner").string() + "\n");
             program(t / "bin" / "game", "#!" + (t / "bin" / "outer").string() + "\n");
             return t / "bin" / "game";
         },
         "its interpreter {}/open/sh: the folder {}/open on its way", ""},
        {"another user's program in a folder of theirs", true,
         [](const TempDir& t) {
             folder(t / "theirs", 0755, kStranger);
             program(t / "theirs" / "game",
                     "\x7f"
                     "ELF",
                     0755, kStranger);
             return t / "theirs" / "game";
         },
         "", "{}/theirs/game"},
        {"root's program in another user's folder", true,
         [](const TempDir& t) {
             folder(t / "theirs", 0755, kStranger);
             program(t / "theirs" / "game",
                     "\x7f"
                     "ELF");
             return t / "theirs" / "game";
         },
         "the folder {}/theirs on its way belongs to the user", ""},
        {"through another user's link", true,
         [](const TempDir& t) {
             folder(t / "bin", 0755);
             program(t / "bin" / "game",
                     "\x7f"
                     "ELF");
             fs::create_symlink(t / "bin" / "game", t / "link");
             (void)::lchown((t / "link").c_str(), kStranger, static_cast<gid_t>(-1));
             return t / "link";
         },
         "the link {}/link on its way belongs to the user", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needs_root && !root) continue;
        TempDir t;
        ::chmod(t.path().c_str(), 0755);
        const fs::path path = row.make(t);
        auto fill = [&](std::string text) {
            for (std::size_t at; (at = text.find("{}")) != std::string::npos;) text.replace(at, 2, t.path().string());
            return text;
        };
        auto checked = open_checked_program(path);
        if (row.refusal.empty()) {
            ASSERT_TRUE(checked) << checked.error().display();
            EXPECT_EQ(checked->real, fs::path(fill(row.real)));
            struct stat opened {
            }, named{};
            ASSERT_EQ(::fstat(checked->file.fd(), &opened), 0);
            ASSERT_EQ(::stat(path.c_str(), &named), 0);
            EXPECT_EQ(opened.st_ino, named.st_ino);
            continue;
        }
        ASSERT_FALSE(checked);
        EXPECT_NE(checked.error().display().find(fill(row.refusal)), std::string::npos) << checked.error().display();
    }
}

// A named entry of an access list that lets someone else write a folder on the way is named with the
// setfacl that takes it off.
TEST(ProgramTrust, AnAccessListEntryOnTheWayIsNamedWithItsFix) {
    TempDir t;
    ::chmod(t.path().c_str(), 0755);
    folder(t / "bin", 0755);
    program(t / "bin" / "game",
            "\x7f"
            "ELF");
    acl_t acl = ::acl_from_text("u::rwx,g::r-x,u:4242:rwx,m::rwx,o::r-x");
    ASSERT_NE(acl, nullptr);
    const bool set = ::acl_set_file((t / "bin").c_str(), ACL_TYPE_ACCESS, acl) == 0;
    ::acl_free(acl);
    if (!set) GTEST_SKIP() << "the temporary folder's file system keeps no access lists";
    auto checked = open_checked_program(t / "bin" / "game");
    ASSERT_FALSE(checked);
    EXPECT_NE(checked.error().display().find("setfacl -x u:4242 " + (t / "bin").string()), std::string::npos)
        << checked.error().display();
}

}  // namespace
}  // namespace mv::platform

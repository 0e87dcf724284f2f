/*
 * Tests trust_own_folders on Linux. Each test plants folders under a temporary directory with
 * chosen modes and access lists, then calls trust_own_folders with the folders to make private. It
 * then checks the result's made_private indices, notes, left_out slots or refusal text against the
 * modes left on disk. The first test runs the call twice to show a second run changes nothing. The
 * third passes a callback that runs between the look and the closing, so a folder's name can be
 * swapped there.
 */
#include <gtest/gtest.h>

#include <acl/libacl.h>
#include <sys/acl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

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

// lstat rather than stat, so a link reports its own mode and not its target's.
unsigned folder_mode(const fs::path& path) {
    struct stat st {};
    // A missing path reads as mode 0.
    if (::lstat(path.c_str(), &st) != 0) return 0;
    // Keeps the permission, set-id and sticky bits, so a 02775 folder reads as 02775.
    return static_cast<unsigned>(st.st_mode & 07777);
}

// Only the last folder gets `mode`; parents made along the way keep the default. chmod runs after
// creation because the umask may strip bits asked for at creation.
void make_folder_at(const fs::path& path, unsigned mode) {
    fs::create_directories(path);
    ::chmod(path.c_str(), mode);
}

// False where the file system keeps no access lists.
bool set_list(const fs::path& path, acl_type_t type, const char* text) {
    // Text that does not parse gives null and so false, the same as a file system without access
    // lists.
    acl_t acl = ::acl_from_text(text);
    if (!acl) return false;
    const bool set = ::acl_set_file(path.c_str(), type, acl) == 0;
    ::acl_free(acl);
    return set;
}

// A size query with no buffer: a non-negative length means the attribute is present.
bool has_attribute(const fs::path& path, const char* name) { return ::getxattr(path.c_str(), name, nullptr, 0) >= 0; }

bool any_line_has(const std::vector<std::string>& lines, const std::string& part) {
    // Matches a substring, so a note may carry more text around the part checked.
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
}

// What others may do is taken, and only that: the owner's bits stay as the user set them.
TEST(FolderTrust, EachOwnFolderLosesWhatOthersMayDoAndThoseChangedAreListed) {
    TempDir dir;
    // The temporary root starts open, so the entry reached through a/.. has something to narrow.
    make_folder_at(dir.path(), 0755);
    make_folder_at(dir / "a", 0755);
    make_folder_at(dir / "a" / "b", 0700);
    // The set-group-id bit is on, so the note below must print it as "mode 2775".
    make_folder_at(dir / "c", 02775);
    make_folder_at(dir / "read-only", 0555);
    make_folder_at(dir / "listed", 0700);
    // False where access lists are not kept; then the listed folder is neither expected in
    // `changed` nor checked, and the test skips at its end.
    const bool lists = set_list(dir / "listed", ACL_TYPE_ACCESS, "u::rwx,g::---,u:4242:rwx,m::rwx,o::---") &&
                       set_list(dir / "listed", ACL_TYPE_DEFAULT, "u::rwx,g::---,u:4242:rwx,m::rwx,o::---");
    // Entries 2 and 3 name the same folder, one of them through this link.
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
        {dir / "read-only", "the data folder", {"MARVOLT_DATA_DIR"}},
        {dir / "listed", "the data folder", {"MARVOLT_DATA_DIR"}},
    };
    // Under a folder that others may write and that is none of the launcher's: left out, not narrowed.
    const std::vector<OwnFolder> if_trusted = {{dir / "open" / "old", "the old data folder", {}},
                                               {dir / "old", "the old data folder", {}}};
    // The second list holds folders narrowed only when the folder above them cannot be written by
    // others.
    auto trust = trust_own_folders(own, if_trusted);
    ASSERT_TRUE(trust) << trust.error().display();
    // The indices into `own`: a (0755), c (02775), the link, a/.. (the root, 0755) and read-only
    // (0555). a/b is already 0700 and missing does not exist, so neither is listed.
    std::vector<std::size_t> changed = {0, 2, 3, 4, 6};
    if (lists) changed.push_back(7);
    EXPECT_EQ(trust->made_private, changed);
    for (const char* name : {"a", "c", "old"}) EXPECT_EQ(folder_mode(dir / name), 0700u) << name;
    EXPECT_EQ(folder_mode(dir.path()), 0700u) << "a folder named through .. is looked at as any other";
    EXPECT_TRUE(any_line_has(trust->notes,
                             "made " + (dir / "a").string() + " private: others could reach it (mode 0755, now 0700)"));
    EXPECT_TRUE(any_line_has(
        trust->notes, "made " + (dir / "c").string() + " private: others could write to it (mode 2775, now 0700)"));
    // Only the group's and others' bits go: 0555 becomes 0500, and the owner gains no write.
    EXPECT_EQ(folder_mode(dir / "read-only"), 0500u) << "the owner gets no write it did not have";
    EXPECT_TRUE(any_line_has(trust->notes, "made " + (dir / "read-only").string() +
                                               " private: others could reach it (mode 0555, now 0500)"));
    if (lists) {
        EXPECT_EQ(folder_mode(dir / "listed"), 0700u);
        EXPECT_FALSE(has_attribute(dir / "listed", "system.posix_acl_access"));
        EXPECT_FALSE(has_attribute(dir / "listed", "system.posix_acl_default"));
        // With an access list, the mode's group bits show the mask m::rwx, so the note reports
        // 0770.
        EXPECT_TRUE(any_line_has(trust->notes, "made " + (dir / "listed").string() +
                                                   " private: others could write to it; its access list let the "
                                                   "user with uid 4242 in (mode 0770, now 0700)"));
    }
    // One slot per if_trusted entry. open/old sits under the 0777 folder and gets the chmod text.
    // dir/old gets no text and is narrowed to 0700, as checked above.
    ASSERT_EQ(trust->left_out.size(), 2u);
    ASSERT_TRUE(trust->left_out[0]);
    EXPECT_NE(trust->left_out[0]->find("chmod go-w " + (dir / "open").string()), std::string::npos)
        << *trust->left_out[0];
    EXPECT_FALSE(trust->left_out[1]);
    EXPECT_EQ(folder_mode(dir / "open" / "old"), 0777u);

    // Everything is already private, so a second run must change nothing and write no notes.
    auto again = trust_own_folders(own, if_trusted);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->made_private.empty());
    EXPECT_TRUE(again->notes.empty());
    // The skip comes last so that every other check above still ran.
    if (!lists) GTEST_SKIP() << "the file system here keeps no access lists: the listed folder was not looked at";
}

TEST(FolderTrust, AFolderAboveThatOthersMayWriteRefusesNamingTheChmodAndWhatMovesEachFolderThrough) {
    struct Row {
        const char* name;
        bool key_under_open;
        bool names_key_variable;
        // With a list, the folder above keeps mode 0755 and the list alone lets uid 4242 write;
        // its mask makes the reported mode 0775.
        const char* list = nullptr;  // opens the folder above to others rather than its mode 0777
        const char* fix = "chmod go-w ";
        const char* writers = "other users";
    };
    const Row rows[] = {
        {"only the home folder passes", false, false},
        {"both pass", true, true},
        {"an access list lets another user write", false, false, "u::rwx,g::r-x,u:4242:rwx,m::rwx,o::r-x",
         "setfacl -x u:4242 ", "the user with uid 4242 through the access list (mode 0775"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        make_folder_at(dir.path(), 0755);
        // The folder above is writable by others either through mode 0777 or through the row's
        // access list.
        make_folder_at(dir / "open", row.list ? 0755 : 0777);
        if (row.list && !set_list(dir / "open", ACL_TYPE_ACCESS, row.list)) {
            GTEST_SKIP() << "the file system here keeps no access lists";
        }
        make_folder_at(dir / "open" / "home", 0755);
        // The key's folder lies under the open folder only in the "both pass" row, and only that
        // row expects XDG_CONFIG_HOME to be named.
        const fs::path key = row.key_under_open ? dir / "open" / "config" : dir / "config";
        make_folder_at(key, 0755);
        const std::vector<OwnFolder> own = {
            {dir / "open" / "home", "the home folder", {"MARVOLT_HOME", "XDG_DATA_HOME"}},
            {dir / "open" / "home" / "game", "the home folder", {"MARVOLT_HOME", "XDG_DATA_HOME"}},
            {key, "the key's folder", {"XDG_CONFIG_HOME"}},
        };
        // Without an if_trusted list, the whole call must fail.
        auto trust = trust_own_folders(own);
        ASSERT_FALSE(trust);
        const std::string text = trust.error().display();
        EXPECT_NE(text.find(row.fix + (dir / "open").string()), std::string::npos) << text;
        EXPECT_NE(text.find("can be written by " + std::string(row.writers)), std::string::npos) << text;
        EXPECT_NE(text.find("Alternatively, move the home folder to a folder of yours that nobody else can change, "
                            "and set MARVOLT_HOME or XDG_DATA_HOME so that it leads there."),
                  std::string::npos)
            << text;
        // No row's text adds a second "Or move" suggestion.
        EXPECT_EQ(text.find("Or move"), std::string::npos) << text;
        EXPECT_EQ(text.find("XDG_CONFIG_HOME") != std::string::npos, row.names_key_variable) << text;
        // A refusal leaves every folder as it was, including a key folder outside the open one.
        EXPECT_EQ(folder_mode(dir / "open" / "home"), 0755u) << "nothing is changed on a refusal";
        EXPECT_EQ(folder_mode(key), 0755u);
    }
}

// Between the look and the closing (where the start writes its record) the name of a folder is swapped: what
// was looked at is what is closed, through the descriptor the look held, and the name that now leads elsewhere
// refuses; nothing at the swapped-in place is changed. Without a swap the held folder is the one at the name.
TEST(FolderTrust, WhatIsClosedIsWhatWasLookedAtAndANameSwappedMeanwhileRefuses) {
    enum class Swap { None, LinkToAnother, AnotherFolder };
    const struct {
        const char* name;
        Swap swap;
    } cases[] = {{"nothing swapped", Swap::None},
                 {"a link to another folder put in its place", Swap::LinkToAnother},
                 {"another folder put in its place", Swap::AnotherFolder}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        make_folder_at(dir.path(), 0755);
        make_folder_at(dir / "home", 0777);
        make_folder_at(dir / "home" / "game", 0777);
        make_folder_at(dir / "documents", 0755);
        const std::vector<OwnFolder> own = {{dir / "home", "the home folder", {"MARVOLT_HOME"}},
                                            {dir / "home" / "game", "the home folder", {"MARVOLT_HOME"}}};
        // The inode before the call is compared later with what the held descriptor refers to.
        struct stat looked {};
        ASSERT_EQ(::stat((dir / "home" / "game").c_str(), &looked), 0);
        // The callback gets the indices about to be closed, here both entries. Returning an empty
        // Status lets the closing go on.
        const auto swap = [&](std::span<const std::size_t> closing) -> Status {
            EXPECT_EQ(std::vector<std::size_t>(closing.begin(), closing.end()), (std::vector<std::size_t>{0, 1}));
            if (c.swap == Swap::None) return {};
            // A rename keeps the inode, so the folder that was looked at lives on as game.moved
            // and can be checked.
            fs::rename(dir / "home" / "game", dir / "home" / "game.moved");
            if (c.swap == Swap::LinkToAnother) fs::create_directory_symlink(dir / "documents", dir / "home" / "game");
            else make_folder_at(dir / "home" / "game", 0777);
            return {};
        };
        auto trust = trust_own_folders(own, {}, swap);
        if (c.swap == Swap::None) {
            ASSERT_TRUE(trust) << trust.error().display();
            ASSERT_EQ(trust->held.size(), 2u);
            // held has a slot per entry in `own`; slot 1 must hold the game folder's descriptor.
            ASSERT_TRUE(trust->held[1]);
            struct stat held {};
            ASSERT_EQ(::fstat(trust->held[1]->fd(), &held), 0);
            EXPECT_EQ(held.st_ino, looked.st_ino);
            // The descriptor must carry close-on-exec.
            EXPECT_NE(::fcntl(trust->held[1]->fd(), F_GETFD) & FD_CLOEXEC, 0) << "never passed on to the game";
            EXPECT_EQ(folder_mode(dir / "home" / "game"), 0700u);
            continue;
        }
        ASSERT_FALSE(trust);
        const std::string text = trust.error().display();
        EXPECT_NE(text.find((dir / "home" / "game").string() + " changed while the launcher looked at it"),
                  std::string::npos)
            << text;
        // The moved folder still got 0700: the closing went through the descriptor held from the
        // look, not through the name.
        EXPECT_EQ(folder_mode(dir / "home" / "game.moved"), 0700u) << "the folder looked at is the one closed";
        EXPECT_EQ(folder_mode(dir / "documents"), 0755u) << "nothing is changed through the link";
        // home itself was never swapped, so it is closed even when the call refuses.
        EXPECT_EQ(folder_mode(dir / "home"), 0700u);
    }
}

}  // namespace
}  // namespace mv::platform

// Who besides the user could write or read a file: its mode, its group, and the named entries of its access
// list as far as the mask lets them.
#include <acl/libacl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "mv/common/files.hpp"
#include "mv/common/others_access.hpp"
#include "mv/fakes/other_users.hpp"
#include "mv/fakes/test_env.hpp"

namespace fs = std::filesystem;

// Named: the tests are built in batches of one file.
namespace others_access_tests {
namespace {

using mv::fakes::kOtherUser;

struct Dir {
    fs::path root = mv::fakes::make_temp_dir("mv-others-access");
    ~Dir() { fs::remove_all(root); }
};

// The list in setfacl's long form, "{me}", "{my_group}" and "{other}" filled in.
std::string filled(std::string_view text) {
    return fmt::format(fmt::runtime(text), fmt::arg("me", ::geteuid()), fmt::arg("my_group", ::getegid()),
                       fmt::arg("other", kOtherUser));
}

// False where the file system keeps no access lists.
bool set_list(const fs::path& path, acl_type_t type, std::string_view text) {
    acl_t acl = ::acl_from_text(filled(text).c_str());
    if (!acl) return false;
    const bool set = ::acl_set_file(path.c_str(), type, acl) == 0;
    ::acl_free(acl);
    return set;
}

bool has_attribute(const fs::path& path, const char* name) { return ::getxattr(path.c_str(), name, nullptr, 0) >= 0; }

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0U;
}

TEST(OthersAccess, TheModeTheGroupAndTheNamedEntriesThroughTheMask) {
    struct Row {
        const char* name;
        unsigned mode;
        const char* list;  // the access list, or none: the mode alone
        bool other_group;  // the file's group is one the user is not in
        bool write;
        bool read;
        const char* writers;  // "" when nobody else may write
        const char* entry;    // the named entry reported, "" for none
    };
    const bool root = ::geteuid() == 0;
    // Root's named entry stands for both: a list may not name one user twice.
    const char* mine = root ? "u::rw-,g::---,u:0:rwx,m::rwx,o::---" : "u::rw-,g::---,u:{me}:rwx,u:0:rwx,m::rwx,o::---";
    const Row rows[] = {
        {"0600", 0600, nullptr, false, false, false, "", ""},
        {"0644: others read", 0644, nullptr, false, false, true, "", ""},
        {"0666: others write", 0666, nullptr, false, true, true, "other users", ""},
        {"0660 under a group the user is not in", 0660, nullptr, true, true, true,
         "the members of the group with gid 4242", ""},
        {"the mode's group bits are the mask: the group entry reads only", 0,
         "u::rw-,g::r--,u:{other}:r--,m::rw-,o::---", true, false, true, "", "u:4242"},
        {"a named user who can write", 0, "u::rw-,g::---,u:{other}:rwx,m::rwx,o::---", false, true, true,
         "the user with uid 4242 through the access list", "u:4242"},
        {"the mask takes the named user's write away", 0, "u::rw-,g::---,u:{other}:rwx,m::r--,o::---", false, false,
         true, "", "u:4242"},
        {"entries for the user and for root", 0, mine, false, false, false, "", ""},
        {"a named group who can write", 0, "u::rw-,g::---,g:{other}:rw-,m::rw-,o::---", false, true, true,
         "the members of the group with gid 4242 through the access list", "g:4242"},
    };
    Dir dir;
    mv::fakes::RowsNeedingRoot needs_root;
    std::string no_lists;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (needs_root.pass_over(row.name, row.other_group)) continue;
        const fs::path file = dir.root / "file";
        fs::remove(file);
        ASSERT_TRUE(mv::write_file(file, "content"));
        if (row.other_group) ASSERT_EQ(::chown(file.c_str(), static_cast<uid_t>(-1), kOtherUser), 0);
        ::chmod(file.c_str(), row.mode);
        if (row.list && !set_list(file, ACL_TYPE_ACCESS, row.list)) {
            no_lists += std::string(no_lists.empty() ? "" : "; ") + row.name;
            continue;
        }
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        auto access = mv::others_access(fd);
        ::close(fd);
        ASSERT_TRUE(access) << access.error().display();
        EXPECT_EQ(access->write, row.write);
        EXPECT_EQ(access->read, row.read);
        EXPECT_EQ(access->writers, row.writers);
        EXPECT_EQ(access->extended, row.list != nullptr);
        if (*row.entry) {
            ASSERT_EQ(access->named.size(), 1u);
            EXPECT_EQ(access->named[0].entry, row.entry);
        } else {
            EXPECT_TRUE(access->named.empty());
        }
        auto by_name = mv::others_access_at(file);
        ASSERT_TRUE(by_name);
        EXPECT_EQ(by_name->writers, access->writers) << "the name and the descriptor tell the same";
        // A handle that opens nothing, as a walk takes to look at what it may not read, tells the same.
        const int handle = ::open(file.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        ASSERT_GE(handle, 0);
        auto by_handle = mv::others_access(handle);
        const auto dropped = mv::drop_extended_access(handle);
        ::close(handle);
        ASSERT_TRUE(by_handle) << by_handle.error().display();
        EXPECT_EQ(by_handle->writers, access->writers);
        EXPECT_EQ(by_handle->extended, access->extended);
        ASSERT_TRUE(dropped) << dropped.error().display();
        EXPECT_FALSE(has_attribute(file, "system.posix_acl_access")) << "dropped through the handle";
    }
    if (needs_root.any_passed_over()) GTEST_SKIP() << needs_root.reason();
    if (!no_lists.empty()) GTEST_SKIP() << "the file system here keeps no access lists: " << no_lists;
}

// Asked for write alone, a file whose mask (the group's bits) holds no write is told by its mode: no entry of its
// list could give write. Where the mask holds write, the named entry that uses it is found all the same.
TEST(OthersAccess, AskedForWriteAFileIsToldThroughItsMask) {
    const struct {
        const char* name;
        const char* list;
        bool write;
        const char* writers;
    } rows[] = {
        {"a named writer under a mask that reads", "u::rw-,g::r--,u:{other}:rw-,m::r--,o::r--", false, ""},
        {"a named writer under a mask that writes", "u::rw-,g::r--,u:{other}:rw-,m::rw-,o::r--", true,
         "the user with uid 4242 through the access list"},
        {"others may write, whatever the list", "u::rw-,g::r--,u:{other}:rw-,m::r--,o::rw-", true, "other users"},
    };
    Dir dir;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path file = dir.root / "file";
        fs::remove(file);
        ASSERT_TRUE(mv::write_file(file, "content"));
        if (!set_list(file, ACL_TYPE_ACCESS, row.list)) GTEST_SKIP() << "the file system here keeps no access lists";
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        auto access = mv::others_access(fd, mv::Reach::Write);
        ::close(fd);
        ASSERT_TRUE(access) << access.error().display();
        EXPECT_EQ(access->write, row.write);
        EXPECT_EQ(access->writers, row.writers);
        EXPECT_EQ(mv::write_fix_commands(*access, file.string()).empty(), !row.write);
    }
}

// A folder's list is cut to its mode, the owning group keeping what it could do through the mask, and its
// default entries, which whatever is made in it would inherit, go too.
TEST(OthersAccess, DroppingExtendedAccessLeavesWhatTheModeSaysAndNoDefaultEntries) {
    Dir dir;
    const fs::path folder = dir.root / "folder";
    ASSERT_TRUE(mv::create_dirs(folder));
    if (!set_list(folder, ACL_TYPE_ACCESS, "u::rwx,g::rwx,u:{other}:rwx,m::r-x,o::---") ||
        !set_list(folder, ACL_TYPE_DEFAULT, "u::rwx,g::---,u:{other}:rwx,m::rwx,o::---"))
        GTEST_SKIP() << "the file system here keeps no access lists";
    auto before = mv::others_access_at(folder);
    ASSERT_TRUE(before);
    EXPECT_TRUE(before->extended);

    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto dropped = mv::drop_extended_access(fd);
    ::close(fd);
    ASSERT_TRUE(dropped) << dropped.error().display();
    EXPECT_FALSE(has_attribute(folder, "system.posix_acl_access"));
    EXPECT_FALSE(has_attribute(folder, "system.posix_acl_default"));
    EXPECT_EQ(mode_of(folder), 0750u) << "the group keeps r-x, what its rwx could do through the mask";
    auto after = mv::others_access_at(folder);
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->extended);
    EXPECT_TRUE(after->named.empty());

    // Nothing left to take is no error, by name or by descriptor.
    EXPECT_TRUE(mv::drop_extended_access_at(folder));
    const fs::path file = dir.root / "plain";
    ASSERT_TRUE(mv::write_file(file, "content", 0640));
    EXPECT_TRUE(mv::drop_extended_access_at(file));
    EXPECT_EQ(mode_of(file), 0640u);
}

}  // namespace
}  // namespace others_access_tests

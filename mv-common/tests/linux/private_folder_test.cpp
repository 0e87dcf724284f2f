// A folder that the web engine fills by itself is handed over only when nothing in it is someone else's
// or a link: what may stand at the profile, and what is left of it afterwards.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "mv/fakes/other_users.hpp"
#include "mv/common/files.hpp"
#include "mv/common/private_folder.hpp"
#include "mv/fakes/test_env.hpp"

namespace fs = std::filesystem;

namespace {

using mv::fakes::kOtherUser;

struct Machine {
    fs::path root = mv::fakes::make_temp_dir("mv-private-folder");
    fs::path profile = root / "cache" / "webview";
    fs::path outside = root / "outside";
    ~Machine() { fs::remove_all(root); }

    fs::path cookies() const { return profile / "data" / "cookies.sqlite"; }
    fs::path record() const { return profile / "cache" / "WebKitCache" / "Records" / "r"; }

    // What the engine leaves after a run: the cookie store, and a cached body under two names as its disk
    // cache keeps them. The folders are as a looser mask once made them.
    void fill() {
        fs::create_directories(record().parent_path());
        fs::create_directories(cookies().parent_path());
        fs::create_directories(profile / "cache" / "WebKitCache" / "Blobs");
        ASSERT_TRUE(mv::write_file(cookies(), "cookies"));
        ASSERT_TRUE(mv::write_file(record(), "record"));
        fs::create_hard_link(record(), profile / "cache" / "WebKitCache" / "Blobs" / "b");
        fs::permissions(profile, fs::perms(0755), fs::perm_options::replace);
        fs::create_directories(outside);
        ASSERT_TRUE(mv::write_file(outside / "target", "outside"));
    }
};

void give_away(const fs::path& path) { ASSERT_EQ(::lchown(path.c_str(), kOtherUser, kOtherUser), 0) << path; }

}  // namespace

TEST(PrivateFolder, KeptOnlyWhenNothingInItIsSomeoneElsesOrALink) {
    const struct {
        const char* name;
        void (*plant)(Machine&);
        bool kept;
        bool needs_root;  // to give a file to another user
    } rows[] = {
        {"the user's own files, one with two names", [](Machine&) {}, true, false},
        {"nothing yet", [](Machine& m) { fs::remove_all(m.profile); }, false, false},
        {"a link at the cookie store",
         [](Machine& m) {
             fs::remove(m.cookies());
             fs::create_symlink(m.outside / "target", m.cookies());
         },
         false, false},
        {"a link to nothing deep inside",
         [](Machine& m) {
             fs::create_directories(m.profile / "data" / "salts" / "1");
             fs::create_symlink(m.outside / "missing", m.profile / "data" / "salts" / "1" / "salt");
         },
         false, false},
        {"a link in place of the profile",
         [](Machine& m) {
             fs::remove_all(m.profile);
             fs::create_directory_symlink(m.outside, m.profile);
         },
         false, false},
        {"a file in place of the profile",
         [](Machine& m) {
             fs::remove_all(m.profile);
             ASSERT_TRUE(mv::write_file(m.profile, "x"));
         },
         false, false},
        {"another user's file deep inside", [](Machine& m) { give_away(m.record()); }, false, true},
        {"another user's folder with a file of theirs",
         [](Machine& m) {
             const fs::path theirs = m.profile / "data" / "theirs";
             fs::create_directories(theirs);
             ASSERT_TRUE(mv::write_file(theirs / "f", "theirs"));
             give_away(theirs / "f");
             give_away(theirs);
         },
         false, true},
        {"the profile itself another user's", [](Machine& m) { give_away(m.profile); }, false, true},
    };
    mv::fakes::RowsNeedingRoot root_rows;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (root_rows.pass_over(row.name, row.needs_root)) continue;
        Machine m;
        m.fill();
        row.plant(m);

        ASSERT_TRUE(mv::ensure_private_folder(m.profile));
        struct stat st {};
        ASSERT_EQ(::lstat(m.profile.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(st.st_uid, ::geteuid());
        if (row.kept) EXPECT_EQ(mv::read_file(m.cookies()).value_or("<gone>"), "cookies");
        else EXPECT_TRUE(fs::is_empty(m.profile)) << "not made anew";
        EXPECT_EQ(mv::read_file(m.outside / "target").value_or("<gone>"), "outside");
        EXPECT_FALSE(fs::exists(fs::symlink_status(m.outside / "missing")));
    }
    if (root_rows.any_passed_over()) GTEST_SKIP() << root_rows.reason();
}

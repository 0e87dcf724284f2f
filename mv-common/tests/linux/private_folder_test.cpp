// A folder that the web engine fills by itself is handed over only when nothing in it is someone else's
// or a link, and then only once nobody else can reach anything in it: what may stand at the profile, what
// is left of it afterwards, and what the look tells.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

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

// Every folder and file below `top` (itself included), with its mode, where it is not this user's alone.
std::string wider_than_private(const fs::path& top) {
    std::string wider;
    auto check = [&wider](const fs::path& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return;
        const mode_t want = S_ISDIR(st.st_mode) ? 0700 : 0600;
        if ((st.st_mode & 07777) != want || st.st_uid != ::geteuid())
            wider += fmt::format("{} {:04o}; ", path.string(), st.st_mode & 07777);
    };
    check(top);
    for (const auto& entry : fs::recursive_directory_iterator(top)) check(entry.path());
    return wider;
}

}  // namespace

TEST(PrivateFolder, KeptOnlyWhenNothingInItIsSomeoneElsesOrALink) {
    const struct {
        const char* name;
        void (*plant)(Machine&);
        bool kept;
        const char* because;  // how what the look says had it made anew begins; none when kept or first made
        bool needs_root;      // to give a file to another user
    } rows[] = {
        {"the user's own files, one with two names", [](Machine&) {}, true, nullptr, false},
        {"a folder open to all and a cookie store all may read, as a loose mask left them",
         [](Machine& m) {
             fs::permissions(m.profile / "data", fs::perms(0777), fs::perm_options::replace);
             fs::permissions(m.profile / "cache" / "WebKitCache", fs::perms(0777), fs::perm_options::replace);
             fs::permissions(m.cookies(), fs::perms(0644), fs::perm_options::replace);
             fs::permissions(m.record(), fs::perms(04755), fs::perm_options::replace);
         },
         true, nullptr, false},
        {"a folder of the user's that not even they may enter",
         [](Machine& m) { fs::permissions(m.profile / "data", fs::perms(0), fs::perm_options::replace); }, true,
         nullptr, false},
        {"nothing yet", [](Machine& m) { fs::remove_all(m.profile); }, false, nullptr, false},
        {"a link at the cookie store",
         [](Machine& m) {
             fs::remove(m.cookies());
             fs::create_symlink(m.outside / "target", m.cookies());
         },
         false, "held a link {profile}/data/cookies.sqlite", false},
        {"a link to nothing deep inside",
         [](Machine& m) {
             fs::create_directories(m.profile / "data" / "salts" / "1");
             fs::create_symlink(m.outside / "missing", m.profile / "data" / "salts" / "1" / "salt");
         },
         false, "held a link {profile}/data/salts/1/salt", false},
        {"a link in place of the profile",
         [](Machine& m) {
             fs::remove_all(m.profile);
             fs::create_directory_symlink(m.outside, m.profile);
         },
         false, "was a link", false},
        {"a file in place of the profile",
         [](Machine& m) {
             fs::remove_all(m.profile);
             ASSERT_TRUE(mv::write_file(m.profile, "x"));
         },
         false, "was a file in place of a folder", false},
        {"another user's file deep inside", [](Machine& m) { give_away(m.record()); }, false,
         "held a file of the user with uid 4242 at {profile}/cache/WebKitCache/", true},  // either name
        {"another user's folder with a file of theirs",
         [](Machine& m) {
             const fs::path theirs = m.profile / "data" / "theirs";
             fs::create_directories(theirs);
             ASSERT_TRUE(mv::write_file(theirs / "f", "theirs"));
             give_away(theirs / "f");
             give_away(theirs);
         },
         false, "held a folder of the user with uid 4242 at {profile}/data/theirs", true},
        {"the profile itself another user's", [](Machine& m) { give_away(m.profile); }, false,
         "was a folder of the user with uid 4242", true},
    };
    mv::fakes::RowsNeedingRoot root_rows;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (root_rows.pass_over(row.name, row.needs_root)) continue;
        Machine m;
        m.fill();
        row.plant(m);

        const auto look = mv::ensure_private_folder(m.profile);
        ASSERT_TRUE(look) << look.error().display();
        struct stat st {};
        ASSERT_EQ(::lstat(m.profile.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(wider_than_private(m.profile), "");
        if (row.kept) EXPECT_EQ(mv::read_file(m.cookies()).value_or("<gone>"), "cookies");
        else EXPECT_TRUE(fs::is_empty(m.profile)) << "not made anew";
        if (row.because) {
            std::string because = row.because;
            if (const auto at = because.find("{profile}"); at != std::string::npos)
                because.replace(at, std::string_view("{profile}").size(), m.profile.string());
            EXPECT_TRUE(look->remade_because.value_or("<kept>").starts_with(because))
                << look->remade_because.value_or("<kept>");
        } else {
            EXPECT_EQ(look->remade_because.value_or("<kept>"), "<kept>");
        }
        EXPECT_EQ(mv::read_file(m.outside / "target").value_or("<gone>"), "outside");
        EXPECT_FALSE(fs::exists(fs::symlink_status(m.outside / "missing")));
    }
    if (root_rows.any_passed_over()) GTEST_SKIP() << root_rows.reason();
}

// What the look tells about a kept profile: the folders and files that group or others could reach,
// counted once, and whether others could have got in at all: through the folder itself, or through
// something in it they could write. What a usual mask gives the engine's new entries inside a folder that
// was private already is narrowed as quietly as the second look, which finds nothing more.
TEST(PrivateFolder, TellsWhatWasNarrowedAndWhetherOthersCouldGetIn) {
    const struct {
        const char* name;
        int profile, data, blobs, cookies;  // modes
        std::size_t folders, files;
        bool open;
    } rows[] = {
        {"the profile open to all", 0755, 0700, 0700, 0600, 1, 0, true},
        {"a folder inside open to all, as an older build left it", 0700, 0777, 0700, 0600, 1, 0, true},
        {"a cookie store all may write", 0700, 0700, 0700, 0666, 0, 1, true},
        {"new entries as a usual mask made them", 0700, 0755, 0711, 0644, 2, 1, false},
        {"all private", 0700, 0700, 0700, 0600, 0, 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Machine m;
        m.fill();
        for (const auto& [path, mode] :
             {std::pair{m.profile, row.profile}, std::pair{m.profile / "data", row.data},
              std::pair{m.cookies(), row.cookies}, std::pair{m.record(), 0600}, std::pair{m.profile / "cache", 0700},
              std::pair{m.profile / "cache" / "WebKitCache", 0700}, std::pair{m.record().parent_path(), 0700},
              std::pair{m.profile / "cache" / "WebKitCache" / "Blobs", row.blobs}})
            fs::permissions(path, fs::perms(mode), fs::perm_options::replace);

        const auto first = mv::ensure_private_folder(m.profile);
        ASSERT_TRUE(first) << first.error().display();
        EXPECT_FALSE(first->remade_because);
        EXPECT_EQ(first->narrowed_folders, row.folders);
        EXPECT_EQ(first->narrowed_files, row.files);  // the record's two names are one file
        EXPECT_EQ(first->was_open_to_others, row.open);
        EXPECT_EQ(wider_than_private(m.profile), "");
        const auto second = mv::ensure_private_folder(m.profile);
        ASSERT_TRUE(second);
        EXPECT_EQ(second->narrowed_folders + second->narrowed_files, 0u);
        EXPECT_FALSE(second->was_open_to_others);
    }
}

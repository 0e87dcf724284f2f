// The once-over of a folder that has just been closed to others, on a tree planted as each row says: what
// the walk does with the names it gives, the folders it must not go into and the depth it stops at.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/acl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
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

std::string as_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

std::string as_lines(const std::vector<Stuck>& stuck) {
    std::string text;
    for (const auto& entry : stuck) text += entry.entry + " | " + entry.step + "\n";
    return text;
}

// False where the file system keeps no access lists.
bool set_list(const fs::path& path, const char* text) {
    acl_t acl = ::acl_from_text(text);
    if (!acl) return false;
    const bool set = ::acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl) == 0;
    ::acl_free(acl);
    return set;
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

    // Names taken in advance, as many as an older walk would try: the next free one is taken all the same.
    plant_file(top / "c.png", kOther, 0644);
    for (int n = 1; n < 10000; ++n) plant_file(top / ("c.png.set-aside-" + std::to_string(n)), kOther, 0644, "");

    const auto lines = make_tree_private({.folder = top}).lines;

    EXPECT_EQ(mode_of(top), 0700u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(top / "c.png")));
    EXPECT_EQ(info_of(top / "c.png.set-aside-10000").st_uid, kOther);
    EXPECT_FALSE(fs::exists(fs::symlink_status(top / "a.png")));
    EXPECT_EQ(info_of(top / "a.png.set-aside-2").st_uid, kOther) << "the first free name";
    std::ifstream mine(top / "a.png.set-aside-1");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(mine), {}), "mine") << "nothing is renamed over";
    EXPECT_TRUE(logged(lines, "a.png, a file of the user with uid 4242, as a.png.set-aside-2")) << lines.size();
    EXPECT_FALSE(fs::exists(fs::symlink_status(top / long_name)));
    EXPECT_EQ(info_of(top / (long_name.substr(0, 255 - 12) + ".set-aside-1")).st_uid, kOther)
        << "a name at the system's limit is cut to fit";
    EXPECT_EQ(info_of(top / "b.png.set-aside-3").st_uid, kOther) << "set aside before: left as it is";
    EXPECT_EQ(lines.size(), 3u);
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

    const auto report = make_tree_private(
        {.folder = top, .at_top = [](std::string_view name) { return name.starts_with("launcher."); }});
    const auto& lines = report.lines;

    EXPECT_EQ(mode_of(top / "launcher.json"), 0600u) << "the user's own: a new file, for them to look at";
    ASSERT_EQ(report.open.size(), 1u);
    EXPECT_EQ(report.open[0].path, (top / "launcher.json").string());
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
    const auto again = make_tree_private({.folder = top}).lines;
    const unsigned inside = mode_of(mounted / "inside");
    ::umount2(mounted.c_str(), MNT_DETACH);
    EXPECT_EQ(inside, 0666u) << "another file system is not walked";
    EXPECT_TRUE(logged(again, "did not go into " + mounted.string()));
}

// The user's own entries: what others could write is taken out of use, a secret others could read or hold
// under a second name gets a new file, the profile others could reach into goes whole, and folders keep
// only their owner's bits.
TEST(PrivateTree, WhatOthersCouldWriteOrStillHoldIsReplacedOrTakenOutOfUse) {
    TempDir dir;
    const uid_t me = ::geteuid();
    const fs::path top = dir / "data";
    plant_folder(top, me, 0777);
    plant_file(top / "notes.json", me, 0666, "written by whoever");
    // A world's region file, mostly a hole: its new file keeps the hole rather than writing zeros.
    constexpr off_t kRegion = 64 << 20;
    {
        std::ofstream(top / "r.0.0.mca") << "head";
        fs::resize_file(top / "r.0.0.mca", kRegion);
        std::ofstream(top / "r.0.0.mca", std::ios::in | std::ios::out | std::ios::ate) << "tail";
        ::chmod((top / "r.0.0.mca").c_str(), 0766);
    }
    plant_file(top / "auth.json", me, 0644, "token");
    plant_file(top / "protect.key", me, 0600, "key");
    fs::create_hard_link(top / "protect.key", dir / "second-name");
    plant_file(top / "servers.json", me, 0644, "servers");  // no secret
    plant_folder(top / "readonly", me, 02555);
    plant_folder(top / "webview", me, 0700);
    plant_folder(top / "webview" / "data", me, 0755);
    plant_file(top / "webview" / "data" / "cookies.sqlite", me, 0644, "session");
    plant_folder(top / "kept", me, 0700);  // renewed too, but nobody could reach into it
    plant_file(top / "kept" / "cookies.sqlite", me, 0600, "session");
    const auto ino = [](const fs::path& path) { return info_of(path).st_ino; };
    const auto auth_ino = ino(top / "auth.json");
    const auto key_ino = ino(top / "protect.key");
    const auto servers_ino = ino(top / "servers.json");
    const auto notes_ino = ino(top / "notes.json");

    const auto report = make_tree_private({.folder = top,
                                           .secrets = {"auth.json", "protect.key"},
                                           .keys = {"protect.key"},
                                           .renewed = {"webview", "kept"}});

    EXPECT_TRUE(report.stuck.empty()) << as_lines(report.stuck);
    // The user's own that others could write: a new file, the owner's bits kept and nobody else's.
    EXPECT_EQ(mode_of(top / "notes.json"), 0600u);
    EXPECT_NE(ino(top / "notes.json"), notes_ino);
    std::ifstream notes(top / "notes.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(notes), {}), "written by whoever");
    std::vector<std::string> open;
    for (const auto& file : report.open) open.push_back(file.path);
    std::ranges::sort(open);
    EXPECT_EQ(open, (std::vector<std::string>{(top / "notes.json").string(), (top / "r.0.0.mca").string()}));
    const struct stat region = info_of(top / "r.0.0.mca");
    EXPECT_EQ(region.st_mode & 07777, 0700u);
    EXPECT_EQ(region.st_size, kRegion + 4);
    EXPECT_LT(region.st_blocks * 512, 1 << 20) << "the hole stays a hole";
    std::ifstream tail(top / "r.0.0.mca");
    tail.seekg(kRegion);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(tail), {}), "tail");
    EXPECT_EQ(mode_of(top / "auth.json"), 0600u);
    EXPECT_NE(ino(top / "auth.json"), auth_ino);
    EXPECT_TRUE(logged(report.lines, "gave " + (top / "auth.json").string() + " a new file"));
    std::ifstream token(top / "auth.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(token), {}), "token");
    // A key gets no copy of the bytes others may hold: it is the caller's to replace.
    EXPECT_EQ(report.keys, std::vector<fs::path>{top / "protect.key"});
    EXPECT_EQ(ino(top / "protect.key"), key_ino);
    EXPECT_EQ(ino(dir / "second-name"), key_ino);
    EXPECT_EQ(ino(top / "servers.json"), servers_ino);
    EXPECT_EQ(mode_of(top / "readonly"), 0500u) << "the owner's bits stay as they were";
    EXPECT_FALSE(fs::exists(top / "webview"));
    EXPECT_TRUE(logged(report.lines, "removed " + (top / "webview").string() + ": others could reach"));
    EXPECT_TRUE(fs::exists(top / "kept" / "cookies.sqlite"));
    EXPECT_EQ(report.lines.size(), 2u) << as_lines(report.lines);
}

// What the launcher makes again goes, by its place below the folder; the rest of the user's that others could
// write gets a new file and is named, and another user's is set aside.
TEST(PrivateTree, WhatTheLauncherMakesAgainGoesAndTheUsersOwnGetsANewFileAndIsNamed) {
    if (!fakes::can_act_as_other_users()) GTEST_SKIP() << "needs root to give files to another user";
    TempDir dir;
    const uid_t me = ::geteuid();
    const fs::path game = dir / "game";
    plant_folder(game, me, 0777);
    enum After { Removed, SetAside, Left };
    const struct {
        const char* path;
        uid_t owner;
        After after;
        const char* logged;  // what the line about it says after the path, or nothing
    } cases[] = {
        {"Marvolt.exe", me, Removed, ": other users could write it, so its content may not be yours; it is fetched"},
        {"lib/native.so", kOther, Removed, ", a file of the user with uid 4242; it is fetched again when needed"},
        {"launcher.log", me, Removed,
         ": other users could write it, so its content may not be yours; the launcher "
         "begins it anew"},
        {"Marvolt.exe.set-aside-2", me, Removed, ", set aside before; it is fetched again when needed"},
        {"options.txt", me, Left, nullptr},
        {"saves/world1/level.dat", me, Left, nullptr},
        {"options.txt.set-aside-1", me, Left, nullptr},  // set aside by an earlier build: left as it is
        {"mods/extra.jar", kOther, SetAside, ", a file of the user with uid 4242, as extra.jar.set-aside-1"},
    };
    for (const auto& c : cases) {
        plant_folder((game / c.path).parent_path(), me, 0777);
        plant_file(game / c.path, c.owner, 0666, c.path);
    }
    // Another user given the write by a named entry of the access list: the caller hears so.
    plant_file(game / "shared.txt", me, 0640);
    const bool listed = set_list(game / "shared.txt", "u::rw-,g::r--,u:4242:rw-,m::rw-,o::---");
    std::vector<std::string> asked;
    const auto report = make_tree_private({.folder = game, .remade = [&](std::string_view relative) {
                                               asked.emplace_back(relative);
                                               if (relative == "Marvolt.exe" || relative.starts_with("lib"))
                                                   return Remade::Fetched;
                                               return relative == "launcher.log" ? Remade::Begun : Remade::No;
                                           }});

    std::vector<std::string> open;
    for (const auto& file : report.open)
        if (file.path != (game / "shared.txt").string()) open.push_back(file.path);
    EXPECT_EQ(report.open.size(), open.size() + (listed ? 1 : 0));
    if (listed) {
        // The new file holds no access list: the write it gave is gone with the old file.
        EXPECT_EQ(mode_of(game / "shared.txt"), 0600u);
        EXPECT_EQ(::getxattr((game / "shared.txt").c_str(), "system.posix_acl_access", nullptr, 0), -1);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const fs::path path = game / c.path;
        const bool set_aside_before = std::string(c.path).ends_with("-1");
        EXPECT_EQ(fs::exists(fs::symlink_status(path)), c.after == Left);
        EXPECT_EQ(std::ranges::count(open, path.string()), c.after == Left && !set_aside_before);
        if (c.after == Left) EXPECT_EQ(mode_of(path), set_aside_before ? 0666u : 0600u);
        if (c.logged) EXPECT_TRUE(logged(report.lines, path.string() + c.logged)) << as_lines(report.lines);
    }
    EXPECT_EQ(report.lines.size(), 5u) << as_lines(report.lines);
    EXPECT_TRUE(report.stuck.empty());
    // The rule hears each place below the folder, never the folder's own path.
    EXPECT_NE(std::ranges::find(asked, "saves/world1/level.dat"), asked.end()) << as_lines(asked);
}

// A kept file's access list goes where its entries could give someone more than the others' bits give everyone
// (the mask, the group's bits, above them); where they could not (0644, 0755) the walk does not even ask for it.
TEST(PrivateTree, AKeptFilesAccessListGoesWhereItCouldGiveMoreThanItsMode) {
    const struct {
        const char* name;
        unsigned mode;
        const char* list;
        bool dropped;
    } rows[] = {
        {"0640 with a named reader", 0640, "u::rw-,g::r--,u:4242:r--,m::r--,o::---", true},
        {"0750 with a named runner", 0750, "u::rwx,g::r-x,u:4242:r-x,m::r-x,o::---", true},
        {"0644 with a named reader: everyone reads already", 0644, "u::rw-,g::r--,u:4242:r--,m::r--,o::r--", false},
        {"0755 with a named runner: everyone runs already", 0755, "u::rwx,g::r-x,u:4242:r-x,m::r-x,o::r-x", false},
    };
    TempDir dir;
    const fs::path top = dir / "game";
    plant_folder(top, ::geteuid(), 0700);
    for (const auto& row : rows) {
        plant_file(top / row.name, ::geteuid(), row.mode);
        if (!set_list(top / row.name, row.list)) GTEST_SKIP() << "the file system here keeps no access lists";
    }
    const auto report = make_tree_private({.folder = top});
    EXPECT_TRUE(report.stuck.empty()) << as_lines(report.stuck);
    EXPECT_TRUE(report.open.empty());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path file = top / row.name;
        EXPECT_EQ(::getxattr(file.c_str(), "system.posix_acl_access", nullptr, 0) >= 0, !row.dropped);
        EXPECT_EQ(mode_of(file), row.mode) << "a kept file's mode is the user's to set";
    }
}

TEST(PrivateTree, BeyondTwentyLinesOfOneKindTheRestAreCounted) {
    if (!fakes::can_act_as_other_users()) GTEST_SKIP() << "needs root to give files to another user";
    TempDir dir;
    const fs::path top = dir / "skins";
    plant_folder(top, ::geteuid(), 0777);
    for (int n = 0; n < 50; ++n) plant_file(top / ("theirs-" + std::to_string(n)), kOther, 0644);
    for (int n = 0; n < 3; ++n) plant_file(top / ("mine-" + std::to_string(n)), ::geteuid(), 0666);

    const auto report = make_tree_private({.folder = top});

    EXPECT_EQ(report.lines.size(), 21u);
    EXPECT_EQ(report.lines.back(), "... and 30 more entries set aside in " + top.string());
    EXPECT_EQ(
        std::ranges::count_if(fs::directory_iterator(top),
                              [](const auto& e) { return e.path().string().find(".set-aside-") != std::string::npos; }),
        50);
    EXPECT_EQ(report.open.size(), 3u) << "the user's own are given new files and named, not set aside";
}

// A small file system of its own, mounted for one test (root only) and gone after it.
class SmallDisk {
public:
    SmallDisk(const fs::path& at, const std::string& options) : at_(at) {
        fs::create_directories(at);
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    bool read_only() { return ::mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

private:
    fs::path at_;
    bool mounted_ = false;
};

constexpr std::size_t kMB = 1 << 20;

std::string bytes_of(std::size_t size, char fill) { return std::string(size, fill); }

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A world of 0666 files larger than the room left on its disk: the copies land in turn, each batch named
// before any of it lands, so every file gets its new file as long as the largest fits; a tree that fits
// lands in one batch, as it always did.
TEST(PrivateTree, ATreeLargerThanTheRoomLeftGetsItsNewFilesInTurn) {
    if (!fakes::can_act_as_other_users()) GTEST_SKIP() << "needs root to mount a small file system";
    const uid_t me = ::geteuid();
    const struct {
        const char* disk;  // a small one's size, or nothing: the temporary folder's
        int files;
        std::size_t megabytes;
    } cases[] = {
        {"16m", 6, 2},  // 4 MB free: each lands alone
        {"56m", 8, 4},  // 24 MB free: five land together, then the rest
        {nullptr, 6, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.disk ? c.disk : "the temporary folder's disk");
        TempDir dir;
        const fs::path world = dir / "world";
        std::optional<SmallDisk> disk;
        if (c.disk) {
            disk.emplace(world, std::string("size=") + c.disk + ",mode=0777");
            if (!disk->mounted()) GTEST_SKIP() << "could not mount a tmpfs";
        }
        plant_folder(world / "region", me, 0777);
        std::map<std::string, std::pair<ino_t, std::string>> planted;
        for (int n = 0; n < c.files; ++n) {
            const fs::path file = world / "region" / ("r." + std::to_string(n) + ".mca");
            plant_file(file, me, 0666, bytes_of(c.megabytes * kMB, static_cast<char>('a' + n)));
            planted[file.string()] = {info_of(file).st_ino, read_all(file)};
        }
        plant_file(world / "level.dat", me, 0666, "level");
        planted[(world / "level.dat").string()] = {info_of(world / "level.dat").st_ino, "level"};

        std::vector<std::vector<std::string>> batches;
        std::vector<std::string> landed_before_noted;
        // The note that names each batch is written while it waits: the copies leave it room.
        std::uint64_t least_free = UINT64_MAX;
        const auto report =
            make_tree_private({.folder = world, .before_new_files = [&](const std::vector<std::string>& paths) {
                                   batches.push_back(paths);
                                   struct statvfs vfs {};
                                   if (::statvfs(world.c_str(), &vfs) == 0)
                                       least_free = std::min<std::uint64_t>(least_free, vfs.f_bavail * vfs.f_frsize);
                                   for (const auto& path : paths)
                                       if (info_of(path).st_ino != planted[path].first)
                                           landed_before_noted.push_back(path);
                               }});

        EXPECT_TRUE(report.stuck.empty()) << as_lines(report.stuck);
        EXPECT_TRUE(landed_before_noted.empty()) << as_lines(landed_before_noted);
        EXPECT_EQ(report.open.size(), planted.size());
        std::size_t noted = 0;
        for (const auto& batch : batches) noted += batch.size();
        EXPECT_EQ(noted, planted.size());
        EXPECT_GE(least_free, kMB / 2);
        if (c.disk) EXPECT_GT(batches.size(), 1u);
        else EXPECT_EQ(batches.size(), 1u) << "a tree that fits lands in one batch";
        for (const auto& [path, was] : planted) {
            SCOPED_TRACE(path);
            EXPECT_NE(info_of(path).st_ino, was.first);
            EXPECT_EQ(mode_of(path), 0600u);
            EXPECT_TRUE(read_all(path) == was.second);
        }
        for (const auto& entry : fs::recursive_directory_iterator(world))
            EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
}

// Runs the walk in a child as `uid`, under a file-size limit when one is given: what it leaves stuck.
std::vector<Stuck> stuck_after_walk(const fs::path& folder, uid_t uid, rlim_t size_limit) {
    // (A file system's write-out of the parent's buffers is not the child's to do.)
    std::fflush(nullptr);
    int out[2];
    if (::pipe(out) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        if (size_limit != 0) {
            rlimit size{};
            ::getrlimit(RLIMIT_FSIZE, &size);
            size.rlim_cur = size_limit;
            ::setrlimit(RLIMIT_FSIZE, &size);
        }
        if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)
            ::_exit(2);
        std::string text;
        for (const auto& stuck : make_tree_private({.folder = folder}).stuck)
            text += stuck.entry + "\n" + stuck.step + "\n";
        const bool written = ::write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(out[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ADD_FAILURE() << "the walk's child ended with " << status;
    std::vector<Stuck> stuck;
    std::istringstream lines(text);
    for (std::string entry, step; std::getline(lines, entry) && std::getline(lines, step);)
        stuck.push_back({entry, step});
    return stuck;
}

// A copy that does not fit leaves the file as it was and says why and what works for that cause: making
// room helps neither a size limit nor a folder the player made read-only.
TEST(PrivateTree, ACopyThatDoesNotFitNamesWhatItNeedsAndTheStepForItsCause) {
    if (!fakes::can_act_as_other_users())
        GTEST_SKIP() << "needs root to mount a small file system and act as the player";
    const uid_t player = fakes::kPlayerUser;
    const struct {
        const char* cause;
        unsigned folder_mode;
        unsigned file_mode;
        const char* mount;  // a small disk under the folder, or nothing
        bool read_only;
        rlim_t size_limit;
        const char* why;
        const char* step;
    } cases[] = {
        {"no room", 0777, 0666, "size=6m", false, 0, "its copy needs 4.0 MB and the disk has ",
         "Make room on the disk (4.0 MB needed for the largest copy, "},
        {"a file-size limit", 0777, 0666, nullptr, false, 1 * kMB,
         "larger than the files the launcher may write (1.0 MB", "`ulimit -f unlimited`"},
        {"a read-only file system", 0700, 0666, "size=6m", true, 0, "on a file system mounted read-only",
         "Mount that file system for writing again, then start again."},
        {"a read-only folder", 0500, 0666, nullptr, false, 0, "you may not write in",
         "Make each folder named writable to you again (`chmod u+w` on it), then start again."},
        {"a file the player cannot read", 0700, 0266, nullptr, false, 0, "you may not read it",
         "Make each file named readable to you again (`chmod u+r` on it), then start again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cause);
        TempDir dir;
        const fs::path top = dir / "saves";
        std::optional<SmallDisk> disk;
        if (c.mount) {
            disk.emplace(top, std::string(c.mount) + ",mode=0755");
            if (!disk->mounted()) GTEST_SKIP() << "could not mount a tmpfs";
        }
        plant_folder(top, player, 0700);
        const fs::path file = top / "r.0.0.mca";
        plant_file(file, player, 0666, bytes_of(4 * kMB, 'r'));
        ::chmod(file.c_str(), c.file_mode);
        ::chmod(top.c_str(), c.folder_mode);
        if (c.read_only) ASSERT_TRUE(disk->read_only());
        const ino_t ino = info_of(file).st_ino;

        const auto stuck = stuck_after_walk(top, player, c.size_limit);

        ASSERT_EQ(stuck.size(), 1u) << as_lines(stuck);
        EXPECT_NE(stuck[0].entry.find(file.string() + ": other users could write it, and it could not be given a new "
                                                      "file: "),
                  std::string::npos)
            << stuck[0].entry;
        EXPECT_NE(stuck[0].entry.find(c.why), std::string::npos) << stuck[0].entry;
        EXPECT_NE(stuck[0].step.find(c.step), std::string::npos) << stuck[0].step;
        EXPECT_EQ(info_of(file).st_ino, ino);
        EXPECT_EQ(info_of(file).st_size, static_cast<off_t>(4 * kMB));
        for (const auto& entry : fs::directory_iterator(top)) EXPECT_NE(entry.path().extension(), ".tmp");
        ::chmod(top.c_str(), 0700);
    }
}

}  // namespace
}  // namespace mv::platform::private_tree_testing

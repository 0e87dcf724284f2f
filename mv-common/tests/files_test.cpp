#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "mv/common/files.hpp"
#include "mv/common/sys_io.hpp"
#include "mv/fakes/other_users.hpp"
#include "mv/fakes/test_env.hpp"

namespace fs = std::filesystem;

namespace {
struct TempDir {
    fs::path path;
    TempDir() { path = mv::fakes::make_temp_dir("mv-files"); }
    ~TempDir() { fs::remove_all(path); }
};
}  // namespace

// What counts as a plain file, with a link followed or refused.
TEST(Files, PlainFileAndItsSize) {
    TempDir dir;
    ASSERT_TRUE(mv::write_file(dir.path / "file", "12345"));
    fs::create_directory(dir.path / "folder");
    const struct {
        const char* name;
        mv::Links links;
        std::optional<std::uint64_t> size;
    } cases[] = {
        {"file", mv::Links::Follow, 5},
        {"file", mv::Links::Refuse, 5},
        {"folder", mv::Links::Follow, std::nullopt},
        {"missing", mv::Links::Follow, std::nullopt},
#ifndef _WIN32  // links need a privilege on Windows that a user rarely has
        {"link", mv::Links::Follow, 5},
        {"link", mv::Links::Refuse, std::nullopt},
        {"link-to-folder", mv::Links::Follow, std::nullopt},
        {"dangling", mv::Links::Follow, std::nullopt},
#endif
    };
#ifndef _WIN32
    fs::create_symlink(dir.path / "file", dir.path / "link");
    fs::create_symlink(dir.path / "folder", dir.path / "link-to-folder");
    fs::create_symlink(dir.path / "gone", dir.path / "dangling");
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mv::plain_file_size(dir.path / c.name, c.links), c.size);
        EXPECT_EQ(mv::is_plain_file(dir.path / c.name, c.links), c.size.has_value());
    }
    mv::remove_quietly(dir.path / "file");
    mv::remove_quietly(dir.path / "missing");
    EXPECT_FALSE(fs::exists(dir.path / "file"));
}

TEST(Files, ReadRespectsLimit) {
    TempDir dir;
    auto p = dir.path / "a.txt";
    ASSERT_TRUE(mv::write_file(p, "hello").has_value());
    EXPECT_EQ(mv::read_file(p).value(), "hello");
    EXPECT_EQ(mv::read_file(p, 5).value(), "hello");
    EXPECT_FALSE(mv::read_file(p, 4).has_value());
    auto missing = mv::read_file(dir.path / "none");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().display(), "No such file or directory (os error 2)");
    EXPECT_FALSE(mv::read_file(dir.path).has_value());
}

// Nothing may write to a named pipe at launcher.json; reading it must not wait for a writer.
TEST(Files, ReadRefusesAnythingButARegularFileWithoutWaiting) {
    TempDir dir;
#ifdef _WIN32
    const std::vector<fs::path> paths{fs::path("NUL")};
#else
    auto fifo = dir.path / "launcher.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<fs::path> paths{fifo, fs::path("/dev/null")};
#endif
    for (const fs::path& path : paths) {
        auto reading = std::async(std::launch::async, [&] { return mv::read_file(path); });
        if (reading.wait_for(std::chrono::seconds(30)) == std::future_status::timeout) {
            ADD_FAILURE() << "read_file waits on " << path;
#ifndef _WIN32
            // A writer that comes and goes lets the blocked open return, so that the test ends.
            int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
#endif
        }
        auto r = reading.get();
        ASSERT_FALSE(r.has_value()) << path;
        EXPECT_EQ(r.error().display(), "not a regular file") << path;
    }
}

// The names written in place are fixed, so whatever someone planted at one must not be written through:
// not a link (whose target may lie anywhere), not a named pipe (whose open would wait for a reader).
TEST(Files, WriteInPlaceWritesOnlyIntoARegularFile) {
    enum class Plant { Nothing, File, Folder, Link, DanglingLink, Pipe, Device };
    const struct {
        const char* name;
        Plant plant;
        const char* error;  // none: written
    } cases[] = {
        {"missing", Plant::Nothing, nullptr},
        {"longer file", Plant::File, nullptr},
        {"folder", Plant::Folder, "Is a directory (os error 21)"},
        {"device", Plant::Device, "not a regular file"},
#ifndef _WIN32  // links need a privilege on Windows that a user rarely has, and pipes live elsewhere
        {"link", Plant::Link, "not a regular file"},
        {"dangling link", Plant::DanglingLink, "not a regular file"},
        {"pipe with no reader", Plant::Pipe, "not a regular file"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path outside = dir.path / "outside";
        fs::path path = dir.path / "servers.json.tmp";
        switch (c.plant) {
            case Plant::Nothing: break;
            case Plant::File: ASSERT_TRUE(mv::write_file_atomic(path, "a longer old text")); break;
            case Plant::Folder: fs::create_directory(path); break;
#ifdef _WIN32
            case Plant::Device: path = "NUL"; break;
#else
            case Plant::Device: path = "/dev/null"; break;
            case Plant::Link:
                ASSERT_TRUE(mv::write_file_atomic(outside, "outside"));
                fs::create_symlink(outside, path);
                break;
            case Plant::DanglingLink: fs::create_symlink(outside, path); break;
            case Plant::Pipe: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
#endif
            default: break;
        }
        auto writing = std::async(std::launch::async, [&] { return mv::write_file(path, "new", 0600); });
#ifndef _WIN32
        int reader = -1;
        if (writing.wait_for(std::chrono::seconds(30)) == std::future_status::timeout) {
            ADD_FAILURE() << "write_file waits on " << path;
            // A reader lets the blocked open return, and stays until the write is done, so that the test ends.
            reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        }
#endif
        const auto r = writing.get();
#ifndef _WIN32
        if (reader >= 0) ::close(reader);
#endif
        if (c.error) {
            EXPECT_EQ(r ? std::string("written") : r.error().display(), c.error);
        } else {
            EXPECT_TRUE(r.has_value()) << r.error().display();
            EXPECT_EQ(mv::read_file(path).value_or("?"), "new");
        }
#ifndef _WIN32
        if (c.plant == Plant::Nothing) {
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
        if (c.plant == Plant::Link) EXPECT_EQ(mv::read_file(outside).value_or("?"), "outside");
        if (c.plant == Plant::DanglingLink) EXPECT_FALSE(fs::exists(outside)) << "created through the link";
        if (c.plant == Plant::Link || c.plant == Plant::DanglingLink) EXPECT_TRUE(fs::is_symlink(path));
#endif
    }
}

TEST(Files, AtomicWriteReplacesAndSetsMode) {
    TempDir dir;
    auto p = dir.path / "auth.json";
    ASSERT_TRUE(mv::write_file_atomic(p, "one", 0600).has_value());
    ASSERT_TRUE(mv::write_file_atomic(p, "two", 0600).has_value());
    EXPECT_EQ(mv::read_file(p).value(), "two");
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

TEST(Files, TemporaryFilesNameTheirTargetAndTheirProcess) {
    const struct {
        const char* name;
        std::optional<int> pid;
    } cases[] = {
        {"launcher.json.4242.0.a3f09c.tmp", 4242},           {"launcher.json.1.17.0.tmp", 1},
        {"launcher.json.4242.0.tmp", std::nullopt},          {"launcher.json.4242.0.a3f09c.7.tmp", std::nullopt},
        {"launcher.json.0.1.a.tmp", std::nullopt},           {"launcher.json.x.1.a.tmp", std::nullopt},
        {"launcher.json.1.1.A.tmp", std::nullopt},           {"servers.json.4242.0.a3f09c.tmp", std::nullopt},
        {"launcher.jsonx.4242.0.a.tmp", std::nullopt},       {"launcher.json", std::nullopt},
        {"launcher.json.99999999999.0.a.tmp", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(mv::atomic_write_temp_owner("launcher.json", c.name), c.pid) << c.name;

    // Whatever the target is called, its own dots and digits included, its name and the writer come back.
    for (const char* target : {"library.json", "MarvoltLauncher.new-4242", "a.1.2.3", "x"}) {
        const auto name = mv::temporary_name_beside(fs::path("folder") / target).filename().string();
        const auto parts = mv::parse_temporary_name(name);
        ASSERT_TRUE(parts.has_value()) << name;
        EXPECT_EQ(parts->target_name, target);
        EXPECT_EQ(parts->pid, mv::sys::process_id());
    }
    for (const char* other : {".4242.0.a.tmp", "4242.0.a.tmp", "library.json", "library.json.tmp"})
        EXPECT_FALSE(mv::parse_temporary_name(other).has_value()) << other;
}

// A temporary name fits the system's 255-byte name limit whatever the target's length, so that a target
// with a long name can be written at all; the cut form still tells two long names with one start apart,
// and the clean-up finds the temporary from the target's name.
TEST(Files, TemporaryNamesOfLongTargetsFitTheNameLimit) {
    TempDir dir;
    const auto named = [](std::size_t length, char last) { return std::string(length - 1, 'n') + last; };
    for (const std::size_t length : {200u, 230u, 255u}) {
        SCOPED_TRACE(length);
        const std::string name = named(length, 'a');
        const fs::path target = dir.path / name;
        const auto tmp = mv::temporary_name_beside(target);
        EXPECT_EQ(tmp.parent_path(), dir.path);
        const std::string tmp_name = tmp.filename().string();
        EXPECT_LE(tmp_name.size(), 255u);
        const auto parts = mv::parse_temporary_name(tmp_name);
        ASSERT_TRUE(parts.has_value()) << tmp;
        EXPECT_EQ(parts->target_name, mv::temporary_target_part(name));
        EXPECT_EQ(mv::atomic_write_temp_owner(name, tmp_name), mv::sys::process_id());
        if (length <= 200) EXPECT_EQ(parts->target_name, name);
        else EXPECT_NE(mv::temporary_target_part(named(length, 'b')), parts->target_name);

        ASSERT_TRUE(mv::write_file_atomic(target, "written")) << length;
        ASSERT_TRUE(mv::copy_file(target, dir.path / named(length, 'c'), 0600, mv::Existing::Keep));
        EXPECT_EQ(mv::read_file(dir.path / named(length, 'c')).value_or(""), "written");
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 6) << "temporary left behind";
}

#ifndef _WIN32
TEST(Files, WriteFailingHalfwayLeavesOldFileWhole) {
    TempDir dir;
    auto p = dir.path / "launcher.json";
    ASSERT_TRUE(mv::write_file_atomic(p, "old content").has_value());

    // A file-size limit makes the write stop part way, as a full disk would.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto r = mv::write_file_atomic(p, std::string(100000, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &old_limit);

    EXPECT_FALSE(r.has_value());
    EXPECT_EQ(mv::read_file(p).value(), "old content");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1) << "temporary left behind";
}

TEST(Files, AnAtomicWriteThatCannotMoveInPlaceLeavesNoTemporary) {
    TempDir dir;
    // A folder in the target's place: the move fails after the temporary file was written.
    fs::create_directory(dir.path / "servers.json");
    EXPECT_FALSE(mv::write_file_atomic(dir.path / "servers.json", "[]").has_value());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1) << "temporary left behind";
}
#endif

#ifndef _WIN32
// A sparse file copies as its data alone: the holes stay holes, so a large file with little in it costs
// the time and the blocks of that little. Both ways of copying, the single copy and the batch.
TEST(Files, CopiesKeepTheHolesOfASparseFile) {
    TempDir dir;
    const fs::path source = dir.path / "world.bin";
    constexpr off_t kSize = off_t{1} << 30;
    const std::vector<std::pair<off_t, std::string>> pieces = {
        {0, std::string(5000, 'a')}, {kSize / 2 + 12345, std::string(70000, 'b')}, {kSize - 3, "end"}};
    {
        auto file = mv::open_in_place(source, mv::Access::Write, 0640);
        ASSERT_TRUE(file);
        for (const auto& [offset, bytes] : pieces)
            ASSERT_EQ(::pwrite(file->fd(), bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
    }
    struct stat from {};
    ASSERT_EQ(::stat(source.c_str(), &from), 0);
    ASSERT_LT(from.st_blocks * 512, kSize / 100) << "this file system keeps no holes";

    const fs::path single = dir.path / "single.bin", batched = dir.path / "batched.bin";
    ASSERT_TRUE(mv::copy_file(source, single, 0600, mv::Existing::Keep));
    mv::CopyBatch batch(dir.path);
    ASSERT_TRUE(batch.add(source, batched));
    ASSERT_EQ(batch.land().landed, std::vector<fs::path>{batched});

    for (const auto& copy : {single, batched}) {
        SCOPED_TRACE(copy.filename().string());
        struct stat to {};
        ASSERT_EQ(::stat(copy.c_str(), &to), 0);
        EXPECT_EQ(to.st_size, kSize);
        EXPECT_LE(to.st_blocks, from.st_blocks + 16);
        auto file = mv::open_for_reading(copy);
        ASSERT_TRUE(file);
        for (const auto& [offset, bytes] : pieces) {
            std::string read(bytes.size(), '\0');
            ASSERT_EQ(::pread(file->fd(), read.data(), read.size(), offset), static_cast<ssize_t>(read.size()));
            EXPECT_EQ(read, bytes) << offset;
        }
        char between = 'x';
        ASSERT_EQ(::pread(file->fd(), &between, 1, kSize / 4), 1);
        EXPECT_EQ(between, '\0');
    }
}

// The batch copies only a regular file of the user's own that others could not write, with its permission
// bits and never set-uid, set-gid or sticky; a second name of the file's does not matter (the copy is a new
// file). What it refuses carries a code; it lands nothing over a name taken meanwhile and leaves no temporary.
TEST(Files, ACopyBatchCopiesOnlyTheUsersOwnFilesAndNeverOverANameTaken) {
    TempDir dir;
    mv::fakes::RowsNeedingRoot rows;
    const fs::path from = dir.path / "from", to = dir.path / "to";
    fs::create_directories(from);
    fs::create_directories(to);
    const auto put = [&](const char* name, unsigned mode) {
        ASSERT_TRUE(mv::write_file(from / name, name));
        ASSERT_EQ(::chmod((from / name).c_str(), mode), 0);
    };
    put("plain", 0640);
    put("setuid", 04755);
    put("sticky", 03755);
    put("linked", 0644);
    fs::create_hard_link(from / "linked", dir.path / "second-name");
    put("taken", 0644);
    put("open", 0646);
    ASSERT_EQ(::mkfifo((from / "pipe").c_str(), 0600), 0);
    fs::create_symlink(from / "plain", from / "link");
    const bool as_root = !rows.pass_over("another user's file", true);
    if (as_root) {
        put("theirs", 0644);
        ASSERT_EQ(::chown((from / "theirs").c_str(), mv::fakes::kOtherUser, mv::fakes::kOtherUser), 0);
    }

    mv::CopyBatch batch(to);
    for (const char* name : {"plain", "setuid", "sticky", "linked", "taken"})
        EXPECT_TRUE(batch.add(from / name, to / name)) << name;
    const struct {
        const char* name;
        std::string_view code;
    } refused[] = {{"open", mv::CopyBatch::kOthersCouldWrite},
                   {"pipe", mv::CopyBatch::kNotRegular},
                   {"link", mv::CopyBatch::kNotRegular},
                   {"theirs", mv::CopyBatch::kNotMine}};
    for (const auto& r : refused) {
        if (!as_root && r.code == mv::CopyBatch::kNotMine) continue;
        const auto added = batch.add(from / r.name, to / r.name);
        ASSERT_FALSE(added) << r.name;
        EXPECT_EQ(added.error().code(), r.code) << r.name;
    }
    ASSERT_TRUE(mv::write_file(to / "taken", "appeared meanwhile"));

    const auto landing = batch.land();
    EXPECT_EQ(landing.landed, (std::vector<fs::path>{to / "plain", to / "setuid", to / "sticky", to / "linked"}));
    EXPECT_TRUE(landing.failed.empty());
    EXPECT_FALSE(landing.unsynced);
    const struct {
        const char* name;
        unsigned mode;
    } modes[] = {{"plain", 0640}, {"setuid", 0755}, {"sticky", 0755}, {"linked", 0644}};
    for (const auto& m : modes) {
        struct stat st {};
        ASSERT_EQ(::stat((to / m.name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, m.mode) << m.name;
        EXPECT_EQ(st.st_nlink, 1u) << m.name;
        EXPECT_EQ(mv::read_file(to / m.name).value_or(""), m.name);
    }
    EXPECT_EQ(mv::read_file(to / "taken").value_or(""), "appeared meanwhile");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(to)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"linked", "plain", "setuid", "sticky", "taken"}));
    if (rows.any_passed_over()) GTEST_SKIP() << rows.reason();
}

// An access list lets another user write only through the group bits of the mode, its mask: the batch
// reads the list where the mode shows write for someone besides the owner, and a mask without write leaves
// a named entry's write nothing.
TEST(Files, ACopyBatchRefusesWhatAnAccessListLetsOthersWrite) {
    TempDir dir;
    const fs::path from = dir.path / "from", to = dir.path / "to";
    fs::create_directories(from);
    fs::create_directories(to);
    const auto listed = [&](const char* name, const char* list) {
        if (!mv::write_file(from / name, name) || ::chmod((from / name).c_str(), 0600) != 0) return false;
        acl_t acl = ::acl_from_text(list);
        const bool set = acl && ::acl_set_file((from / name).c_str(), ACL_TYPE_ACCESS, acl) == 0;
        if (acl) ::acl_free(acl);
        return set;
    };
    if (!listed("listed", "u::rw-,u:4242:rw-,g::---,m::rw-,o::---") ||
        !listed("masked", "u::rw-,u:4242:rw-,g::---,m::r--,o::---"))
        GTEST_SKIP() << "this file system keeps no access lists";

    mv::CopyBatch batch(to);
    const auto refused = batch.add(from / "listed", to / "listed");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), mv::CopyBatch::kOthersCouldWrite);
    ASSERT_TRUE(batch.add(from / "masked", to / "masked"));
    EXPECT_EQ(batch.land().landed, std::vector<fs::path>{to / "masked"});
    struct stat st {};
    ASSERT_EQ(::stat((to / "masked").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(mv::read_file(to / "masked").value_or(""), "masked");
}

// A copy the machine lets down (here a file-size limit, as a full disk would) is an error of the system's,
// its errno the error's detail, and leaves no temporary.
TEST(Files, ACopyBatchCopyThatDoesNotFitFailsWithTheSystemsReason) {
    TempDir dir;
    fs::create_directories(dir.path / "to");
    ASSERT_TRUE(mv::write_file(dir.path / "big", std::string(64 * 1024, 'b')));
    mv::CopyBatch batch(dir.path / "to");
    mv::Status added;
    {
        // Within this scope only: a write past the limit then fails with EFBIG rather than ending the test.
        const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
        rlimit old_limit{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
        rlimit limit = old_limit;
        limit.rlim_cur = 4096;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        added = batch.add(dir.path / "big", dir.path / "to" / "big");
        ::setrlimit(RLIMIT_FSIZE, &old_limit);
        ::signal(SIGXFSZ, old_handler);
    }
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().detail(), EFBIG) << added.error().display();
    EXPECT_TRUE(added.error().code().empty());
    EXPECT_TRUE(batch.land().landed.empty());
    EXPECT_TRUE(fs::is_empty(dir.path / "to"));
}

// Where the file system has no RENAME_NOREPLACE (bindfs, as most FUSE ones and NFS), a copy still takes its
// name only where nothing stands, a dangling link included, and leaves one name of the copy and no temporary.
TEST(Files, CopiesLandNeverOverAnythingWithoutRenameNoReplace) {
    TempDir dir;
    const fs::path under = dir.path / "under", to = dir.path / "mounted", from = dir.path / "from";
    for (const auto& folder : {under, to, from}) fs::create_directories(folder);
    if (std::system(
            fmt::format("bindfs --no-allow-other '{}' '{}' 2>/dev/null", under.string(), to.string()).c_str()) != 0)
        GTEST_SKIP() << "bindfs cannot mount here (not installed, or no FUSE for this user)";
    struct Unmount {
        std::string command;
        ~Unmount() { (void)std::system(command.c_str()); }
    } unmount{fmt::format("fusermount -u '{0}' 2>/dev/null || umount '{0}'", to.string())};
    ASSERT_TRUE(mv::write_file(to / "probe", "probe"));
    if (::renameat2(AT_FDCWD, (to / "probe").c_str(), AT_FDCWD, (to / "probed").c_str(), RENAME_NOREPLACE) == 0 ||
        errno != EINVAL)
        GTEST_SKIP() << "this bindfs renames with RENAME_NOREPLACE, so the way without it is not taken";
    fs::remove(to / "probe");

    for (const char* name : {"a", "b", "taken", "dangling", "single", "single-taken"})
        ASSERT_TRUE(mv::write_file(from / name, name));
    mv::CopyBatch batch(to);
    for (const char* name : {"a", "b", "taken", "dangling"}) ASSERT_TRUE(batch.add(from / name, to / name)) << name;
    ASSERT_TRUE(mv::write_file(to / "taken", "appeared meanwhile"));
    fs::create_symlink(dir.path / "nowhere", to / "dangling");
    ASSERT_TRUE(mv::write_file(to / "single-taken", "there before"));
    EXPECT_TRUE(mv::copy_file(from / "single", to / "single", 0600, mv::Existing::Keep));
    const auto kept = mv::copy_file(from / "single-taken", to / "single-taken", 0600, mv::Existing::Keep);
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().detail(), EEXIST);

    const auto landing = batch.land();
    EXPECT_EQ(landing.landed, (std::vector<fs::path>{to / "a", to / "b"}));
    EXPECT_TRUE(landing.failed.empty());
    for (const char* name : {"a", "b", "single"}) {
        // Looked at beneath the mount: FUSE may keep the count of names it saw right after the link.
        struct stat st {};
        ASSERT_EQ(::lstat((under / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_nlink, 1u) << name;
        EXPECT_EQ(mv::read_file(to / name).value_or(""), name);
    }
    EXPECT_EQ(mv::read_file(to / "taken").value_or(""), "appeared meanwhile");
    EXPECT_EQ(mv::read_file(to / "single-taken").value_or(""), "there before");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(to / "dangling")));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(under)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "dangling", "single", "single-taken", "taken"}));
}

// create_dirs uses only a folder of the user's (or root's that nobody else may write) at a name it was asked
// for, a link of the user's or root's to one followed; anything else is named with its owner. Run as a
// player who is not root, so that root's folders and links are someone else's.
TEST(Files, CreateDirsUsesOnlyAFolderOfTheUsers) {
    if (!mv::fakes::can_act_as_other_users()) GTEST_SKIP() << "not root, so nothing can be given to another user";
    using mv::fakes::kOtherUser;
    using mv::fakes::kPlayerUser;
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
    const fs::path base = dir.path / "player";
    const auto folder = [](const fs::path& p, uid_t owner, mode_t mode) {
        fs::create_directory(p);
        ASSERT_EQ(::chmod(p.c_str(), mode), 0);
        ASSERT_EQ(::chown(p.c_str(), owner, owner), 0);
    };
    const auto link = [](const fs::path& p, const fs::path& to, uid_t owner) {
        fs::create_symlink(to, p);
        ASSERT_EQ(::lchown(p.c_str(), owner, owner), 0);
    };
    folder(base, kPlayerUser, 0700);
    folder(base / "mine", kPlayerUser, 0700);
    folder(base / "theirs", kOtherUser, 0777);
    folder(base / "roots", 0, 0755);
    folder(base / "roots-shared", 0, 01777);
    link(base / "root-link-to-mine", base / "mine", 0);
    link(base / "my-link-to-theirs", base / "theirs", kPlayerUser);
    link(base / "their-link-to-mine", base / "mine", kOtherUser);

    const std::string theirs = fmt::format("belongs to the user with uid {}: not used", kOtherUser);
    const std::string roots = "belongs to the user root (uid 0): not used";
    const struct {
        const char* asked;
        std::string error;  // empty: made or used
    } rows[] = {
        {"mine", ""},
        {"new/deeper", ""},
        {"root-link-to-mine", ""},
        {"roots", ""},
        {"theirs", "theirs " + theirs},
        {"my-link-to-theirs", "my-link-to-theirs " + theirs},
        {"their-link-to-mine", "their-link-to-mine " + theirs},
        {"roots-shared", "roots-shared " + roots},
    };
    // Only the effective user changes: the test's process stays root and takes it back.
    ASSERT_EQ(::setegid(kPlayerUser), 0);
    ASSERT_EQ(::seteuid(kPlayerUser), 0);
    std::vector<std::string> answers;
    for (const auto& row : rows) {
        auto made = mv::create_dirs(base / row.asked);
        answers.push_back(made ? "" : made.error().text());
    }
    ASSERT_EQ(::seteuid(0), 0);
    ASSERT_EQ(::setegid(0), 0);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].asked);
        if (rows[i].error.empty()) EXPECT_EQ(answers[i], "");
        else EXPECT_EQ(answers[i], (base / rows[i].error).string());
    }
    struct stat st {};
    ASSERT_EQ(::stat((base / "new" / "deeper").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kPlayerUser);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}
#endif

TEST(Files, ProcessIdFieldsOfFileNames) {
    EXPECT_EQ(mv::parse_pid_field("4242"), 4242);
    EXPECT_EQ(mv::parse_pid_field("2147483647"), 2147483647);
    for (const char* bad : {"", "0", "-1", "+1", "2147483648", "99999999999", "12a", " 1"})
        EXPECT_EQ(mv::parse_pid_field(bad), std::nullopt) << bad;
}

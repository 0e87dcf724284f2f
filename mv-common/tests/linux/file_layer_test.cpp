// Every way the launcher opens a file, against everything that can stand at the name in a folder others
// can write to.

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "mv/common/file.hpp"
#include "mv/common/files.hpp"
#include "mv/fakes/test_env.hpp"

namespace fs = std::filesystem;

namespace {

enum class Plant { Nothing, Shorter, Longer, Link, DanglingLink, Pipe, PipeWithReader, Folder, HardLink };

constexpr const char* kNotRegular = "not a regular file";
constexpr const char* kIsFolder = "Is a directory (os error 21)";
constexpr const char* kExists = "File exists (os error 17)";
constexpr const char* kMissing = "No such file or directory (os error 2)";

// What an operation leaves: "=<bytes>" when it succeeds and the name then holds exactly those bytes in a
// regular file of its own, else the error it gives. Empty: not a case worth stating.
struct Row {
    const char* name;
    Plant plant;
    const char* read;
    const char* append;
    const char* write_in_place;
    const char* temporary;
    const char* copy_keep;
    const char* copy_replace;
};

// The launcher's operations, each writing "new" (a copy copies a file that holds "new").
struct Operation {
    const char* name;
    const char* Row::*expected;
    bool creates_anew;  // the name ends as a new file of the launcher's, with its mode
    std::function<mv::Result<std::string>(const fs::path& path, const fs::path& source)> run;
};

mv::Result<std::string> done(mv::Status s) {
    if (!s) return std::unexpected(std::move(s).error());
    return std::string();
}

const Operation kOperations[] = {
    {"read", &Row::read, false, [](const fs::path& p, const fs::path&) { return mv::read_file(p); }},
    {"append in place", &Row::append, false,
     [](const fs::path& p, const fs::path&) -> mv::Result<std::string> {
         mv::File file = TRY(mv::open_in_place(p, mv::Access::Append, 0600));
         return done(file.write_all("new"));
     }},
    {"write in place", &Row::write_in_place, false,
     [](const fs::path& p, const fs::path&) { return done(mv::write_file(p, "new", 0600)); }},
    {"temporary file", &Row::temporary, true,
     [](const fs::path& p, const fs::path&) { return done(mv::write_temporary_file(p, "new", 0600)); }},
    {"copy, keeping what is there", &Row::copy_keep, true,
     [](const fs::path& p, const fs::path& source) {
         return done(mv::copy_file(source, p, 0600, mv::Existing::Keep));
     }},
    {"copy, replacing what is there", &Row::copy_replace, true,
     [](const fs::path& p, const fs::path& source) {
         return done(mv::copy_file(source, p, 0600, mv::Existing::Replace));
     }},
};

const Row kRows[] = {
    // name, plant, read, append, write in place, temporary, copy keep, copy replace
    {"missing", Plant::Nothing, kMissing, "=new", "=new", "=new", "=new", "=new"},
    {"shorter file", Plant::Shorter, "=old", "=oldnew", "=new", "=new", kExists, "=new"},
    {"longer file", Plant::Longer, "=a longer old text", "=a longer old textnew", "=new", "=new", kExists, "=new"},
    // A read through a link writes nothing anywhere; a write never goes through one.
    {"link out of the folder", Plant::Link, "=outside", kNotRegular, kNotRegular, "=new", kExists, "=new"},
    {"dangling link", Plant::DanglingLink, kMissing, kNotRegular, kNotRegular, "=new", kExists, "=new"},
    {"pipe with no reader", Plant::Pipe, kNotRegular, kNotRegular, kNotRegular, "=new", kExists, "=new"},
    {"pipe with a reader", Plant::PipeWithReader, kNotRegular, kNotRegular, kNotRegular, "=new", kExists, "=new"},
    {"folder", Plant::Folder, kIsFolder, kIsFolder, kIsFolder, kIsFolder, kExists, kIsFolder},
    // A second name of a file elsewhere: at a temporary name it is cut loose, the other name keeps its bytes.
    {"hard link", Plant::HardLink, "=outside", "", "", "=new", kExists, "=new"},
};

struct TempDir {
    fs::path path = mv::fakes::make_temp_dir("mv-file-layer");
    ~TempDir() { fs::remove_all(path); }
};

void plant(Plant p, const fs::path& path, const fs::path& outside) {
    switch (p) {
        case Plant::Nothing: break;
        case Plant::Shorter: ASSERT_TRUE(mv::write_file_atomic(path, "old", 0666)); break;
        case Plant::Longer: ASSERT_TRUE(mv::write_file_atomic(path, "a longer old text", 0666)); break;
        case Plant::Link: fs::create_symlink(outside, path); break;
        case Plant::DanglingLink: fs::create_symlink(path.parent_path() / "nowhere", path); break;
        case Plant::Pipe:
        case Plant::PipeWithReader: ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0); break;
        case Plant::Folder: fs::create_directory(path); break;
        case Plant::HardLink: fs::create_hard_link(outside, path); break;
    }
}

// Runs the operation; one that waits on a pipe fails the test after a wait that only a hang outlasts, and
// a reader then frees it so that the test ends.
mv::Result<std::string> run_bounded(const Operation& op, const fs::path& path, const fs::path& source, Plant p) {
    int reader = -1;
    if (p == Plant::PipeWithReader) reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    auto running = std::async(std::launch::async, [&] { return op.run(path, source); });
    if (running.wait_for(std::chrono::seconds(60)) == std::future_status::timeout) {
        ADD_FAILURE() << op.name << " waits on " << path;
        if (reader < 0) reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // A reader that waits for a writer: opening the write end frees it.
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        running.wait();
        if (writer >= 0) ::close(writer);
    }
    auto out = running.get();
    if (reader >= 0) ::close(reader);
    return out;
}

}  // namespace

TEST(FileLayer, EveryOpenAgainstWhatCanStandAtTheName) {
    for (const auto& row : kRows) {
        for (const auto& op : kOperations) {
            const std::string expected = row.*op.expected;
            if (expected.empty()) continue;
            SCOPED_TRACE(std::string(row.name) + ", " + op.name);
            TempDir dir;
            const fs::path outside = dir.path / "outside";
            const fs::path source = dir.path / "source";
            const fs::path path = dir.path / "launcher-update.tmp";
            ASSERT_TRUE(mv::write_file_atomic(outside, "outside"));
            ASSERT_TRUE(mv::write_file_atomic(source, "new"));
            plant(row.plant, path, outside);

            const auto r = run_bounded(op, path, source, row.plant);
            if (expected.starts_with('=')) {
                if (!r) {
                    ADD_FAILURE() << r.error().display();
                    continue;
                }
                if (op.expected == &Row::read) {
                    EXPECT_EQ("=" + *r, expected);
                } else {
                    EXPECT_EQ(fs::symlink_status(path).type(), fs::file_type::regular);
                    EXPECT_EQ("=" + mv::read_file(path).value_or("?"), expected);
                }
                struct stat st {};
                if (op.creates_anew && ::lstat(path.c_str(), &st) == 0) {
                    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a leftover's mode passed on";
                    EXPECT_EQ(st.st_nlink, 1u);
                }
            } else {
                EXPECT_EQ(r ? std::string("done") : r.error().display(), expected);
                // What stood there is still there, untouched in kind.
                if (row.plant != Plant::Nothing) {
                    EXPECT_TRUE(fs::exists(fs::symlink_status(path)));
                }
            }
            // Nothing outside the folder is ever written, nor made through a dangling link.
            EXPECT_EQ(mv::read_file(outside).value_or("?"), "outside");
            EXPECT_FALSE(fs::exists(dir.path / "nowhere"));
            // Nor is anything but the name itself left in the folder: a copy that failed took its temporary
            // file with it.
            for (const auto& entry : fs::directory_iterator(dir.path))
                EXPECT_TRUE(entry.path() == outside || entry.path() == source || entry.path() == path) << entry.path();
        }
    }
}

namespace {

// Sets the process's mask for one scope.
struct Umask {
    mode_t saved;
    explicit Umask(mode_t mask) : saved(::umask(mask)) {}
    ~Umask() { ::umask(saved); }
};

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
}

}  // namespace

// A copy has exactly the mode asked for: the mask narrows only the temporary file's creation.
TEST(FileLayer, ACopyHasExactlyItsModeWhateverTheMask) {
    for (const mode_t mask : {0077, 0027}) {
        for (const unsigned mode : {0755u, 0644u, 0664u, 0600u, 0444u}) {
            for (const auto existing : {mv::Existing::Keep, mv::Existing::Replace}) {
                SCOPED_TRACE(fmt::format("mask {:03o}, mode {:03o}, {}", mask, mode,
                                         existing == mv::Existing::Keep ? "keep" : "replace"));
                TempDir dir;
                ASSERT_TRUE(mv::write_file_atomic(dir.path / "source", "new"));
                if (existing == mv::Existing::Replace) {
                    ASSERT_TRUE(mv::write_file_atomic(dir.path / "copy", "old", 0600));
                }
                {
                    Umask umask(mask);
                    ASSERT_TRUE(mv::copy_file(dir.path / "source", dir.path / "copy", mode, existing));
                }
                EXPECT_EQ(mode_of(dir.path / "copy"), mode);
                EXPECT_EQ(mv::read_file(dir.path / "copy").value_or("?"), "new");
            }
        }
    }
}

// A copy that fails part-way (here at a file-size limit, as on a full disk) leaves what stood at the target
// as it was, and no trace of itself.
TEST(FileLayer, ACopyThatFailsPartWayLeavesOnlyWhatStoodThere) {
    for (const auto existing : {mv::Existing::Keep, mv::Existing::Replace}) {
        SCOPED_TRACE(existing == mv::Existing::Keep ? "keep" : "replace");
        TempDir dir;
        const std::string big(600 * 1024, 'x');
        ASSERT_TRUE(mv::write_file_atomic(dir.path / "source", big));
        if (existing == mv::Existing::Replace) {
            ASSERT_TRUE(mv::write_file_atomic(dir.path / "copy", "old"));
        }

        std::signal(SIGXFSZ, SIG_IGN);
        rlimit saved{};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        rlimit small = saved;
        small.rlim_cur = 300 * 1024;  // inside the second piece the copy writes
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const auto copied = mv::copy_file(dir.path / "source", dir.path / "copy", 0644, existing);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, SIG_DFL);

        EXPECT_FALSE(copied);
        if (existing == mv::Existing::Replace) {
            EXPECT_EQ(mv::read_file(dir.path / "copy").value_or("?"), "old");
        }
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        const std::vector<std::string> left = existing == mv::Existing::Keep
                                                  ? std::vector<std::string>{"source"}
                                                  : std::vector<std::string>{"copy", "source"};
        EXPECT_EQ(names, left);
    }
}

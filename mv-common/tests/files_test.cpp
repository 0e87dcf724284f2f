#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <csignal>
#include <filesystem>

#include "mv/common/files.hpp"
#include "mv/fakes/test_env.hpp"

namespace fs = std::filesystem;

namespace {
struct TempDir {
    fs::path path;
    TempDir() {
        path = mv::fakes::make_temp_dir("mv-files");
    }
    ~TempDir() { fs::remove_all(path); }
};
}  // namespace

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

TEST(Files, AtomicWriteReplacesAndSetsMode) {
    TempDir dir;
    auto p = dir.path / "auth.json";
    ASSERT_TRUE(mv::write_file_atomic(p, "one", 0600).has_value());
    ASSERT_TRUE(mv::write_file_atomic(p, "two", 0600).has_value());
    EXPECT_EQ(mv::read_file(p).value(), "two");
#ifndef _WIN32
    struct stat st{};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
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
#endif

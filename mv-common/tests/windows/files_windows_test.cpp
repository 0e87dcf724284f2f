// Where Windows' file rules differ from POSIX: files held open by others, long paths, drive letters.
#include <gtest/gtest.h>

#include <windows.h>

#include "mv/common/files.hpp"
#include "mv/common/sys_io.hpp"
#include "mv/common/win_path.hpp"
#include "mv/fakes/test_env.hpp"

namespace fs = std::filesystem;

namespace {

struct TempDir {
    fs::path path = mv::fakes::make_temp_dir("mv-files");
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

TEST(WindowsFiles, ReplacingAFileThatAReaderHoldsOpen) {
    TempDir dir;
    const auto p = dir.path / "launcher.json";
    ASSERT_TRUE(mv::write_file_atomic(p, "old"));
    const int reader = mv::sys::open_file(p, mv::sys::kRead);
    ASSERT_GE(reader, 0);
    // The writer's rename must not fail because someone reads the file, and the reader keeps the old bytes.
    ASSERT_TRUE(mv::write_file_atomic(p, "new")) << mv::write_file_atomic(p, "new").error().display();
    char buf[8] = {};
    EXPECT_EQ(mv::sys::read(reader, buf, sizeof buf), 3);
    EXPECT_EQ(std::string(buf, 3), "old");
    EXPECT_EQ(mv::read_file(p).value(), "new");
    mv::sys::close(reader);
}

TEST(WindowsFiles, AnOpenLogCanBeRenamedAndDeleted) {
    TempDir dir;
    const auto log = dir.path / "launcher.log";
    const int appender = mv::sys::open_file(log, mv::sys::kWrite | mv::sys::kCreate | mv::sys::kAppend);
    ASSERT_GE(appender, 0);
    ASSERT_EQ(mv::sys::write(appender, "a\n", 2), 2);
    std::error_code ec;
    fs::rename(log, dir.path / "2026-12-12-launcher-1.log", ec);
    EXPECT_FALSE(ec) << ec.message();
    ASSERT_EQ(mv::sys::write(appender, "b\n", 2), 2);
    mv::sys::close(appender);
    EXPECT_EQ(mv::read_file(dir.path / "2026-12-12-launcher-1.log").value(), "a\nb\n");
}

TEST(WindowsFiles, AppendsFromTwoHandlesBothLand) {
    TempDir dir;
    const auto log = dir.path / "launcher.log";
    const int a = mv::sys::open_file(log, mv::sys::kWrite | mv::sys::kCreate | mv::sys::kAppend);
    const int b = mv::sys::open_file(log, mv::sys::kWrite | mv::sys::kCreate | mv::sys::kAppend);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    mv::sys::write(a, "one\n", 4);
    mv::sys::write(b, "two\n", 4);
    mv::sys::write(a, "three\n", 6);
    mv::sys::close(a);
    mv::sys::close(b);
    EXPECT_EQ(mv::read_file(log).value(), "one\ntwo\nthree\n");
}

// A link at a name written in place is refused as on Linux, and neither it nor its target is cut. Making one
// needs a privilege or developer mode, which a test run may not have.
TEST(WindowsFiles, WriteInPlaceRefusesALink) {
    TempDir dir;
    const auto outside = dir.path / "outside";
    const auto link = dir.path / "servers.json.tmp";
    ASSERT_TRUE(mv::write_file_atomic(outside, "outside"));
    if (!CreateSymbolicLinkW(link.c_str(), outside.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        GTEST_SKIP() << "no symbolic links here (error " << GetLastError() << ")";
    // Wine 8 answers that it made the link, and makes none.
    const DWORD made = GetFileAttributesW(link.c_str());
    if (made == INVALID_FILE_ATTRIBUTES || !(made & FILE_ATTRIBUTE_REPARSE_POINT)) GTEST_SKIP() << "no link was made";
    const auto r = mv::write_file(link, "new");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "not a regular file");
    const int cut =
        mv::sys::open_file(link, mv::sys::kWrite | mv::sys::kCreate | mv::sys::kTruncate | mv::sys::kNoFollow);
    EXPECT_LT(cut, 0);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(mv::read_file(outside).value_or("?"), "outside");
    EXPECT_NE(GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u) << "the link is no longer one";
}

TEST(WindowsFiles, PathsLongerThanTheClassicLimit) {
    TempDir dir;
    fs::path deep = fs::path(mv::win::api_path(dir.path));
    for (int i = 0; i < 12; ++i) deep /= std::string(30, static_cast<char>('a' + i));
    ASSERT_GT(deep.native().size(), 300u);
    const auto verbatim = fs::path(mv::win::api_path(deep));
    ASSERT_TRUE(verbatim.native().starts_with(LR"(\\?\)")) << verbatim.string();
    std::error_code ec;
    fs::create_directories(verbatim, ec);
    ASSERT_FALSE(ec) << ec.message();
    // The plain long path works through the launcher's own file calls, which add the prefix.
    const auto file = deep / "auth.json";
    ASSERT_TRUE(mv::write_file_atomic(file, "long")) << mv::write_file_atomic(file, "long").error().display();
    EXPECT_EQ(mv::read_file(file).value(), "long");
    ASSERT_TRUE(mv::write_file_atomic(file, "longer"));
    EXPECT_EQ(mv::read_file(file).value(), "longer");
}

TEST(WindowsFiles, VerbatimPrefixOnlyWhereItIsNeeded) {
    const std::wstring long_tail(300, L'x');
    EXPECT_EQ(mv::win::api_path(LR"(C:\short\name.txt)"), LR"(C:\short\name.txt)");
    EXPECT_EQ(mv::win::api_path(LR"(C:\a\..\b/)" + long_tail), LR"(\\?\C:\b\)" + long_tail);
    EXPECT_EQ(mv::win::api_path(LR"(\\server\share\)" + long_tail), LR"(\\?\UNC\server\share\)" + long_tail);
    EXPECT_EQ(mv::win::api_path(LR"(\\?\D:\)" + long_tail), LR"(\\?\D:\)" + long_tail);
    // A relative path is the caller's business: the prefix would change what it means.
    EXPECT_EQ(mv::win::api_path(LR"(rel\)" + long_tail), LR"(rel\)" + long_tail);
}

TEST(WindowsFiles, DriveLetterPathsAndErrors) {
    TempDir dir;
    const auto p = dir.path / "x.txt";
    ASSERT_EQ(p.root_name().string().size(), 2u) << p.string();  // "C:" or "Z:"
    EXPECT_TRUE(p.is_absolute());
    EXPECT_FALSE(fs::path(R"(C:relative)").is_absolute());
    EXPECT_FALSE(fs::path(R"(\rooted)").is_absolute());
    ASSERT_TRUE(mv::write_file(p, "x"));
    auto missing = mv::read_file(dir.path / "none");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "No such file or directory (os error 2)");
    auto bad_drive = mv::read_file(R"(Q:\no\such\drive.txt)");
    EXPECT_FALSE(bad_drive);
}

}  // namespace

// Where Windows' file rules differ from POSIX: files held open by others, read-only files, links and
// junctions, long paths, drive letters.
#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <iostream>
#include <string>

#include "mv/common/file.hpp"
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

// What can stand at a name the launcher opens, and what each way of opening it must do there. A row that
// this system cannot make (links need a privilege or developer mode, and wine makes none) is skipped.
enum class Plant {
    Nothing,
    File,
    LongerFile,
    ReadOnlyFile,
    Folder,
    HardLink,
    Link,
    DanglingLink,
    FolderLink,
    Junction
};
enum Op { Read, ReadRefusingLinks, InPlace, Fresh, CopyReplacing, CopyKeeping, Write, WriteTemporary, kOps };
constexpr const char* kOpNames[kOps] = {"open_for_reading", "open_for_reading(Refuse)", "open_in_place",
                                        "create_fresh",     "copy_file(Replace)",       "copy_file(Keep)",
                                        "write_file",       "write_temporary_file"};

constexpr const char* kOk = nullptr;
constexpr const char* kMissing = "No such file or directory (os error 2)";
constexpr const char* kExists = "File exists (os error 17)";
constexpr const char* kFolder = "Is a directory (os error 21)";
constexpr const char* kDenied = "Permission denied (os error 13)";
constexpr const char* kNotRegular = "not a regular file";

struct LayerCase {
    const char* name;
    Plant plant;
    const char* expected[kOps];  // the error's text, or kOk
};

void PrintTo(const LayerCase& c, std::ostream* out) { *out << c.name; }

// Read, Refuse, InPlace, Fresh, CopyReplacing, CopyKeeping, Write, WriteTemporary
const LayerCase kLayerCases[] = {
    {"missing", Plant::Nothing, {kMissing, kMissing, kOk, kOk, kOk, kOk, kOk, kOk}},
    {"file", Plant::File, {kOk, kOk, kOk, kOk, kOk, kExists, kOk, kOk}},
    {"longer_file", Plant::LongerFile, {kOk, kOk, kOk, kOk, kOk, kExists, kOk, kOk}},
    {"read_only_file", Plant::ReadOnlyFile, {kOk, kOk, kDenied, kOk, kOk, kExists, kDenied, kOk}},
    {"folder", Plant::Folder, {kFolder, kFolder, kFolder, kFolder, kFolder, kExists, kFolder, kFolder}},
    {"hard_link", Plant::HardLink, {kOk, kOk, kOk, kOk, kOk, kExists, kOk, kOk}},
    {"link", Plant::Link, {kOk, kNotRegular, kNotRegular, kOk, kOk, kExists, kNotRegular, kOk}},
    {"dangling_link", Plant::DanglingLink, {kMissing, kNotRegular, kNotRegular, kOk, kOk, kExists, kNotRegular, kOk}},
    {"folder_link", Plant::FolderLink, {kFolder, kNotRegular, kNotRegular, kOk, kOk, kExists, kNotRegular, kOk}},
    {"junction", Plant::Junction, {kFolder, kNotRegular, kNotRegular, kOk, kOk, kExists, kNotRegular, kOk}},
};

bool is_reparse_point(const fs::path& p) {
    const DWORD attributes = GetFileAttributesW(p.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool opens_for_writing(const fs::path& p) {
    HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

// Empty when the link was made; else why not.
std::string make_link(const fs::path& link, const fs::path& target, DWORD flags) {
    if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), flags | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        return "no symbolic links here (error " + std::to_string(GetLastError()) + ")";
    // Wine 8 answers that it made the link, and makes none.
    return is_reparse_point(link) ? "" : "the system claims a symbolic link and makes none";
}

// A junction needs no privilege: the folder gets a mount point's reparse data.
std::string make_junction(const fs::path& junction, const fs::path& target) {
    struct {
        DWORD tag;
        WORD data_bytes;
        WORD reserved;
        WORD substitute_offset, substitute_bytes, print_offset, print_bytes;
        WCHAR names[MAX_PATH * 2];
    } data{};
    const std::wstring substitute = LR"(\??\)" + target.native();
    data.tag = IO_REPARSE_TAG_MOUNT_POINT;
    data.substitute_bytes = static_cast<WORD>(substitute.size() * sizeof(WCHAR));
    data.print_offset = data.substitute_bytes + sizeof(WCHAR);  // an empty print name after the terminator
    std::copy(substitute.begin(), substitute.end(), data.names);
    data.data_bytes = static_cast<WORD>(4 * sizeof(WORD) + data.print_offset + sizeof(WCHAR));
    if (!CreateDirectoryW(junction.c_str(), nullptr)) return "no folder for the junction";
    HANDLE h = CreateFileW(junction.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD returned = 0;
    const bool made = h != INVALID_HANDLE_VALUE && DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, &data,
                                                                   8 + data.data_bytes, nullptr, 0, &returned, nullptr);
    const DWORD error = GetLastError();
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (made) return "";
    RemoveDirectoryW(junction.c_str());
    return "no junctions here (error " + std::to_string(error) + ")";
}

// Plants the case's thing at `name`, with "outside" (a file or a folder) where a link leads; empty when done.
std::string plant(Plant what, const fs::path& name, const fs::path& outside) {
    auto file = [](const fs::path& p, std::string_view bytes) { return mv::write_file_atomic(p, bytes).has_value(); };
    switch (what) {
        case Plant::Nothing: return "";
        case Plant::File: return file(name, "old") ? "" : "no file";
        case Plant::LongerFile: return file(name, "a longer old text") ? "" : "no file";
        case Plant::ReadOnlyFile:
            return file(name, "old") && SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_READONLY) ? "" : "no file";
        case Plant::Folder: return CreateDirectoryW(name.c_str(), nullptr) ? "" : "no folder";
        case Plant::HardLink:
            if (!file(outside, "outside")) return "no file";
            return CreateHardLinkW(name.c_str(), outside.c_str(), nullptr) ? "" : "no hard links here";
        case Plant::Link: return file(outside, "outside") ? make_link(name, outside, 0) : "no file";
        case Plant::DanglingLink: return make_link(name, outside, 0);
        case Plant::FolderLink:
        case Plant::Junction:
            if (!CreateDirectoryW(outside.c_str(), nullptr) || !file(outside / "kept", "kept")) return "no folder";
            return what == Plant::Junction ? make_junction(name, outside)
                                           : make_link(name, outside, SYMBOLIC_LINK_FLAG_DIRECTORY);
    }
    return "unknown plant";
}

struct Outcome {
    std::string error;  // empty: done
    std::string seen;   // what a read or an open in place found
    std::uint64_t names = 0;
};

Outcome run(Op op, const fs::path& name, const fs::path& source) {
    Outcome out;
    auto done = [&](const mv::Status& s) {
        if (!s) out.error = s.error().display();
    };
    auto read = [&](mv::Result<mv::File> file) {
        if (!file) return done(std::unexpected(std::move(file).error()));
        const auto names = file->link_count();
        const auto bytes = file->read_up_to(1024);
        if (!names || !bytes) return done(std::unexpected(mv::Error("reading what was opened failed")));
        out.names = *names;
        out.seen = *bytes;
    };
    switch (op) {
        case Read: read(mv::open_for_reading(name)); break;
        case ReadRefusingLinks: read(mv::open_for_reading(name, mv::Links::Refuse)); break;
        case InPlace: read(mv::open_in_place(name, mv::Access::ReadWrite)); break;
        case Fresh: {
            auto file = mv::create_fresh(name);
            if (!file) return done(std::unexpected(std::move(file).error())), out;
            done(file->write_all("new"));
            done(file->close());
            break;
        }
        case CopyReplacing: done(mv::copy_file(source, name, 0644, mv::Existing::Replace)); break;
        case CopyKeeping: done(mv::copy_file(source, name, 0644, mv::Existing::Keep)); break;
        case Write: done(mv::write_file(name, "new")); break;
        case WriteTemporary: done(mv::write_temporary_file(name, "new")); break;
        case kOps: break;
    }
    return out;
}

class WindowsFileLayer : public testing::TestWithParam<LayerCase> {};

TEST_P(WindowsFileLayer, EachWayOfOpeningAgainstWhatStandsAtTheName) {
    const LayerCase& c = GetParam();
    for (int op = 0; op < kOps; ++op) {
        SCOPED_TRACE(kOpNames[op]);
        TempDir dir;
        const auto name = dir.path / "servers.json.tmp";
        const auto outside = dir.path / "outside";
        const auto source = dir.path / "source";
        ASSERT_TRUE(mv::write_file_atomic(source, "new"));
        if (const auto why = plant(c.plant, name, outside); !why.empty()) GTEST_SKIP() << why;

        const char* expected = c.expected[op];
        if (c.plant == Plant::ReadOnlyFile && expected == kDenied && opens_for_writing(name)) {
            // Wine run as root writes into a read-only file: what the system allows is not the layer's to say.
            std::cout << "[   NOTE   ] " << c.name << ", " << kOpNames[op]
                      << ": this system writes into a read-only file; not checked\n";
            SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
            continue;
        }
        const Outcome r = run(static_cast<Op>(op), name, source);
        EXPECT_EQ(r.error, expected ? expected : "");

        const bool shared = c.plant == Plant::HardLink || c.plant == Plant::Link;
        if (!expected && (op == Read || op == ReadRefusingLinks || op == InPlace)) {
            // Only the open in place creates what is missing, and no open cuts what it finds.
            std::string before = c.plant == Plant::Nothing ? "" : "old";
            if (c.plant == Plant::LongerFile) before = "a longer old text";
            if (shared) before = "outside";
            EXPECT_EQ(r.seen, before);
            // A resumed download trusts this count to tell a file that has another name too.
            EXPECT_EQ(r.names, c.plant == Plant::HardLink ? 2u : 1u);
        } else if (!expected) {
            EXPECT_EQ(mv::read_file(name).value_or("?"), "new");
            EXPECT_FALSE(is_reparse_point(name)) << "the link was written through, not replaced";
        }
        // Nothing outside the name changed, but for a write in place into a file that has another name too.
        if (shared) {
            const bool wrote_into_shared = op == Write && c.plant == Plant::HardLink && !expected;
            EXPECT_EQ(mv::read_file(outside).value_or("?"), wrote_into_shared ? "new" : "outside");
        }
        if (c.plant == Plant::DanglingLink) {
            EXPECT_FALSE(fs::exists(outside)) << "created through the link";
        }
        if (c.plant == Plant::FolderLink || c.plant == Plant::Junction) {
            EXPECT_EQ(mv::read_file(outside / "kept").value_or("?"), "kept");
        }
        if (c.plant == Plant::Folder) {
            EXPECT_TRUE(fs::is_directory(name));
        }
        if (expected && c.plant >= Plant::Link) {
            EXPECT_TRUE(is_reparse_point(name)) << "the link is gone";
        }
        if (expected && c.plant == Plant::ReadOnlyFile) {
            EXPECT_EQ(mv::read_file(name).value_or("?"), "old");
        }
        SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);  // a read-only file would keep the folder
    }
}

INSTANTIATE_TEST_SUITE_P(WhatStandsThere, WindowsFileLayer, testing::ValuesIn(kLayerCases),
                         [](const testing::TestParamInfo<LayerCase>& info) { return std::string(info.param.name); });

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

// The identity file: created once, compact, under an exclusive lock, never changed once it holds data.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "mv/friends/identity.hpp"

using namespace mv::friends;

namespace {

// Each test gets its own mkdtemp folder, which is removed with everything in it on destruction.
// The home folder beneath it is left for the code under test to create.
struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/mv-social-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path file() const { return path / "home" / kIdentityFileName; }
};

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_all(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string error_of(const mv::Result<std::string>& r) { return r ? "<ok>" : r.error().display(); }

// Both are 64 hex characters. kUpper shows that upper case is accepted as given; kLower is a
// well-formed lower-case secret.
const std::string kUpper(64, 'A');
const std::string kLower = std::string(32, 'a') + std::string(32, '0');

}  // namespace

TEST(Identity, MissingAndEmptyFilesGetOneCompactSecret) {
    for (bool pre_create_empty : {false, true}) {
        SCOPED_TRACE(pre_create_empty);
        TempDir dir;
        if (pre_create_empty) write_all(dir.file(), "");
        // A missing file and a zero-length file both lead to a freshly generated secret of 64
        // lower-case hex digits.
        auto first = load_or_create_identity(dir.path / "home");
        ASSERT_TRUE(first) << error_of(first);
        ASSERT_EQ(first->size(), 64u);
        for (char c : *first) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << c;

        const std::string bytes = read_all(dir.file());
        EXPECT_EQ(bytes, "{\"secret\":\"" + *first + "\"}");
        // Eleven bytes of prefix, 64 of secret and two closing bytes make 77, so there are no
        // spaces and no trailing newline.
        EXPECT_EQ(bytes.size(), 77u);
        struct stat st {};
        ASSERT_EQ(::stat(dir.file().c_str(), &st), 0);
        // Only the owner's read and write bits may be set.
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        // A second call reads the file back instead of generating a new secret, and it must not
        // rewrite the file.
        auto again = load_or_create_identity(dir.path / "home");
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *first);
        EXPECT_EQ(read_all(dir.file()), bytes);
    }
}

TEST(Identity, FileContentsTable) {
    struct Case {
        std::string name;
        std::string bytes;
        std::string expect;  // the secret, or the error code
    };
    // With 5000 spaces the trailing garbage lies past how far the loader reads; with 100 spaces it
    // lies inside. So the read limit falls between 178 and 5077 bytes of file.
    const std::string ws_tail(5000, ' ');
    const std::vector<Case> cases = {
        {"only white space", " \n\t ", "SOCIAL_IDENTITY_INVALID"},
        {"63 digits", "{\"secret\":\"" + kLower.substr(1) + "\"}", "SOCIAL_IDENTITY_INVALID"},
        {"65 digits", "{\"secret\":\"" + kLower + "a\"}", "SOCIAL_IDENTITY_INVALID"},
        {"non-hex digit", "{\"secret\":\"" + kLower.substr(1) + "g\"}", "SOCIAL_IDENTITY_INVALID"},
        {"upper case is kept", "{\"secret\":\"" + kUpper + "\"}", kUpper},
        {"extra members", " {\"v\":1,\"secret\":\"" + kLower + "\",\"x\":[true]}\r\n", kLower},
        {"secret is a number", "{\"secret\":12}", "SOCIAL_IDENTITY_INVALID"},
        {"empty object", "{}", "SOCIAL_IDENTITY_INVALID"},
        {"secret twice", "{\"secret\":\"" + kLower + "\",\"secret\":\"" + kLower + "\"}", "SOCIAL_IDENTITY_INVALID"},
        {"white space past the read limit", "{\"secret\":\"" + kLower + "\"}" + ws_tail + "garbage", kLower},
        {"garbage within the read limit", "{\"secret\":\"" + kLower + "\"}" + std::string(100, ' ') + "x",
         "SOCIAL_IDENTITY_INVALID"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_all(dir.file(), c.bytes);
        auto r = load_or_create_identity(dir.path / "home");
        EXPECT_EQ(r ? *r : r.error().display(), c.expect);
        EXPECT_EQ(read_all(dir.file()), c.bytes) << "the file must never change once it holds data";
    }
}

TEST(Identity, UnusableFolderIsStorageError) {
    TempDir dir;
    // Creating blocker/home fails because blocker is a regular file, and the loader reports that
    // as SOCIAL_STORAGE.
    write_all(dir.path / "blocker", "x");  // a file where the folder should be
    EXPECT_EQ(error_of(load_or_create_identity(dir.path / "blocker" / "home")), "SOCIAL_STORAGE");
}

// Callers at once, in front of a missing file and of the player's empty file with a second name elsewhere:
// one of them gives the name a file of its own, and every caller, also one that waited on the old file's
// lock meanwhile, ends with the one secret that name holds. The other name keeps the old, empty file.
TEST(Identity, ConcurrentCallersShareOneSecret) {
    for (bool second_name : {false, true}) {
        SCOPED_TRACE(second_name ? "a second name elsewhere" : "no file yet");
        TempDir dir;
        const fs::path elsewhere = dir.path / "elsewhere";
        // Writing the empty file first creates the home folder. The file is then replaced by a
        // hard link, so the identity file and elsewhere are two names for one inode.
        if (second_name) {
            write_all(elsewhere, "");
            write_all(dir.file(), "");
            fs::remove(dir.file());
            fs::create_hard_link(elsewhere, dir.file());
        }
        std::vector<std::string> lines;
        std::mutex lines_mutex;
        const IdentityNotice notice = [&](std::string_view line) {
            std::lock_guard lock(lines_mutex);
            lines.emplace_back(line);
        };
        std::vector<std::future<mv::Result<std::string>>> calls;
        // Eight callers race on the same home folder, and each reports through the shared,
        // mutex-guarded notice collector.
        for (int i = 0; i < 8; ++i)
            calls.push_back(
                std::async(std::launch::async, [&] { return load_or_create_identity(dir.path / "home", notice); }));
        std::string first;
        for (auto& f : calls) {
            auto r = f.get();
            ASSERT_TRUE(r) << error_of(r);
            // The first result fixes the expected secret, and every other caller must match it.
            if (first.empty()) first = *r;
            EXPECT_EQ(*r, first);
        }
        EXPECT_EQ(read_all(dir.file()), "{\"secret\":\"" + first + "\"}");
        // A single remaining name means the linked file was replaced rather than written through,
        // which is why elsewhere is still empty below.
        EXPECT_EQ(fs::hard_link_count(dir.file()), 1u);
        if (second_name) {
            EXPECT_EQ(read_all(elsewhere), "");
            // The split is announced once, by the one caller that made it.
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], "friends: " + dir.file().string() +
                                    " had a second name (a hard link); it now has a file of its own with the same "
                                    "bytes, and the other name keeps the old file");
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

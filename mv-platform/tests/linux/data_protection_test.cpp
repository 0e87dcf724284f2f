#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "mv/platform/data_protection.hpp"
#include "../temp_dir.hpp"

namespace mv::platform {
namespace {

using testing::TempDir;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

TEST(UserKeyProtector, RoundTrip) {
    TempDir dir;
    UserKeyProtector protector(dir / "config/marvolt/protect.key");
    for (const auto& clear : {bytes_of("M.C521_BAY.0.U.-refresh-token"), Bytes{}, Bytes(5000, 0xA5)}) {
        auto sealed = protector.protect(clear);
        ASSERT_TRUE(sealed) << sealed.error().display();
        EXPECT_EQ(sealed->size(), 1 + 12 + clear.size() + 16);
        EXPECT_EQ((*sealed)[0], 1);
        auto opened = protector.unprotect(*sealed);
        ASSERT_TRUE(opened) << opened.error().display();
        EXPECT_EQ(*opened, clear);
    }
    // A fresh nonce each time: the same text never protects to the same bytes.
    EXPECT_NE(protector.protect(bytes_of("same")).value(), protector.protect(bytes_of("same")).value());
}

TEST(UserKeyProtector, KeyFileIsPrivateAndKept) {
    TempDir dir;
    const auto key = dir / "config/marvolt/protect.key";
    auto sealed = UserKeyProtector(key).protect(bytes_of("token")).value();
    EXPECT_EQ(mode_of(key), 0600u);
    EXPECT_EQ(mode_of(key.parent_path()), 0700u);
    EXPECT_EQ(std::filesystem::file_size(key), 32u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(key.parent_path()), {}), 1) << "no temporary file left";
    // Another protector on the same file (a later start) opens it: the key is read, not made anew.
    EXPECT_EQ(UserKeyProtector(key).unprotect(sealed).value(), bytes_of("token"));
}

TEST(UserKeyProtector, ForeignDataIsRefused) {
    TempDir dir;
    auto sealed = UserKeyProtector(dir / "user-a/protect.key").protect(bytes_of("token")).value();
    UserKeyProtector other(dir / "user-b/protect.key");
    ASSERT_TRUE(other.protect(bytes_of("b's own")));
    auto r = other.unprotect(sealed);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), kForeignProtectedData);
}

TEST(UserKeyProtector, ChangedDataIsRefused) {
    TempDir dir;
    UserKeyProtector protector(dir / "protect.key");
    const auto sealed = protector.protect(bytes_of("refresh-token")).value();
    struct Change {
        const char* what;
        std::size_t at;
    };
    const Change changes[] = {{"version", 0}, {"nonce", 5}, {"cipher text", 14}, {"tag", sealed.size() - 1}};
    for (const auto& c : changes) {
        auto changed = sealed;
        changed[c.at] ^= 0x01;
        auto r = protector.unprotect(changed);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().display(), kForeignProtectedData) << c.what;
    }
    for (std::size_t size : {std::size_t{0}, std::size_t{28}, sealed.size() - 1}) {
        EXPECT_FALSE(protector.unprotect(Bytes(sealed.begin(), sealed.begin() + static_cast<long>(size)))) << size;
    }
    auto longer = sealed;
    longer.push_back(0);
    EXPECT_FALSE(protector.unprotect(longer));
}

TEST(UserKeyProtector, WithoutAKeyNothingOpensAndNoKeyIsMade) {
    TempDir dir;
    auto sealed = UserKeyProtector(dir / "a.key").protect(bytes_of("token")).value();
    auto r = UserKeyProtector(dir / "b.key").unprotect(sealed);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), kForeignProtectedData);
    EXPECT_FALSE(std::filesystem::exists(dir / "b.key"));
}

TEST(UserKeyProtector, ADamagedKeyIsAnErrorAndStays) {
    TempDir dir;
    testing::write_text(dir / "protect.key", "short");
    auto r = UserKeyProtector(dir / "protect.key").protect(bytes_of("token"));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().display().find("damaged"), std::string::npos) << r.error().display();
    EXPECT_EQ(testing::read_text(dir / "protect.key"), "short");
}

// A key others may read (or replace) is made private again before it protects or opens anything, and the
// log hears of it once.
TEST(UserKeyProtector, ALoosenedKeyIsMadePrivateAgainAndLogged) {
    TempDir dir;
    const auto key = dir / "protect.key";
    auto sealed = UserKeyProtector(key).protect(bytes_of("token")).value();
    for (mode_t loose : {0644, 0660, 0604, 0666, 0640}) {
        ASSERT_EQ(::chmod(key.c_str(), loose), 0);
        std::vector<std::string> lines;
        UserKeyProtector protector(key, [&](std::string_view line) { lines.emplace_back(line); });
        EXPECT_EQ(protector.unprotect(sealed).value_or(Bytes{}), bytes_of("token")) << std::oct << loose;
        EXPECT_TRUE(protector.protect(bytes_of("again")));
        EXPECT_EQ(mode_of(key), 0600u) << std::oct << loose;
        ASSERT_EQ(lines.size(), 1u) << std::oct << loose;
        EXPECT_EQ(lines[0], fmt::format("the protection key {} was open to other users (mode {:04o}); made it "
                                        "private again",
                                        key.string(), loose));
    }
    // A private key is used without a word.
    std::vector<std::string> lines;
    UserKeyProtector quiet(key, [&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_TRUE(quiet.unprotect(sealed));
    EXPECT_TRUE(lines.empty());
}

// A named pipe in the key's place is refused at once instead of waiting for a writer.
TEST(UserKeyProtector, ANamedPipeForAKeyIsRefusedWithoutWaiting) {
    TempDir dir;
    const auto key = dir / "protect.key";
    ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0);
    auto r = UserKeyProtector(key).protect(bytes_of("token"));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().display().find("damaged"), std::string::npos) << r.error().display();
}

// A start killed between the link that gives the key its name and the unlink of its temporary name left a
// second name of the key beside it. The first use of the key at the next start, with the key in place,
// removes that and every other temporary of an ended writer; a running writer's stays.
TEST(UserKeyProtector, TemporariesOfEndedWritersGoAtTheFirstUseOfTheKey) {
    TempDir dir;
    const auto key = dir / "protect.key";
    const auto sealed = UserKeyProtector(key).protect(bytes_of("token")).value();
    const pid_t ended = [] {
        const pid_t child = ::fork();
        if (child == 0) ::_exit(0);
        int status = 0;
        ::waitpid(child, &status, 0);
        return child;
    }();
    std::filesystem::create_hard_link(key, dir / fmt::format("protect.key.{}.0.abc.tmp", ended));
    testing::write_text(dir / fmt::format("protect.key.{}.1.def.tmp", ended), std::string(32, 'k'));
    const std::string running = fmt::format("protect.key.{}.0.abc.tmp", ::getppid());
    testing::write_text(dir / running, std::string(32, 'k'));

    UserKeyProtector next(key);
    EXPECT_EQ(next.unprotect(sealed).value_or(Bytes{}), bytes_of("token"));
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"protect.key", running}));
    EXPECT_EQ(std::filesystem::hard_link_count(key), 1u);
}

TEST(UserKeyProtector, DefaultKeyFileIsInTheConfigFolder) {
    EXPECT_EQ(default_protection_key_file(fixed_env({{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}})).value(),
              "/c/marvolt/protect.key");
    EXPECT_EQ(default_protection_key_file(fixed_env({{"HOME", "/h"}})).value(), "/h/.config/marvolt/protect.key");
}

}  // namespace
}  // namespace mv::platform

namespace mv::platform {
namespace {

TEST(UserKeyProtector, RacingFirstUsesAgreeOnOneKey) {
    testing::TempDir dir;
    const auto key = dir / "protect.key";
    std::vector<Bytes> sealed(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < sealed.size(); ++i) {
        threads.emplace_back(
            [&, i] { sealed[i] = UserKeyProtector(key).protect(bytes_of("token")).value_or(Bytes{}); });
    }
    for (auto& t : threads) t.join();
    for (const auto& s : sealed) EXPECT_EQ(UserKeyProtector(key).unprotect(s).value_or(Bytes{}), bytes_of("token"));
}

// A key others could read is replaced: what was sealed under it is opened with it as it stands (left
// 0644, not narrowed), the new key opens only what it sealed, and it takes the key's name only when put there.
TEST(NewUserKey, TakesTheOldKeysPlaceOnlyWhenPutThere) {
    TempDir dir;
    const auto key = dir / "marvolt/protect.key";
    const auto old_sealed = UserKeyProtector(key).protect(bytes_of("token")).value();
    ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
    const auto old_bytes = std::filesystem::file_size(key) == 32 ? slurp(key) : std::string();
    const auto entries = [&] { return std::distance(std::filesystem::directory_iterator(key.parent_path()), {}); };

    auto as_found = key_as_it_stands(key);
    ASSERT_TRUE(as_found) << as_found.error().display();
    EXPECT_EQ((*as_found)->unprotect(old_sealed).value_or(Bytes{}), bytes_of("token"));
    EXPECT_EQ(mode_of(key), 0644u) << "read as it stands";
    {
        auto dropped = NewUserKey::make(key).value();
        EXPECT_EQ(entries(), 2) << "written beside the key first";
        EXPECT_FALSE(dropped->unprotect(old_sealed)) << "a new key of its own";
    }
    EXPECT_EQ(slurp(key), old_bytes);
    EXPECT_EQ(entries(), 1) << "a new key dropped leaves nothing";

    auto fresh = NewUserKey::make(key).value();
    const auto new_sealed = fresh->protect(bytes_of("token")).value();
    ASSERT_TRUE(fresh->put_in_place());
    EXPECT_NE(slurp(key), old_bytes);
    EXPECT_EQ(mode_of(key), 0600u);
    EXPECT_EQ(entries(), 1);
    EXPECT_FALSE(UserKeyProtector(key).unprotect(old_sealed)) << "the old key's bytes are gone";
    EXPECT_EQ(UserKeyProtector(key).unprotect(new_sealed).value_or(Bytes{}), bytes_of("token"));
}

}  // namespace
}  // namespace mv::platform

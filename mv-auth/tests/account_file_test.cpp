#include <gtest/gtest.h>

#include <stdlib.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <fstream>

#include "mv/auth/account_file.hpp"
#include "mv/common/files.hpp"
#include "mv/fakes/test_env.hpp"

using namespace mv::auth;
using mv::platform::Bytes;

namespace {

struct TempDir {
    fs::path path;
    TempDir() { path = mv::fakes::make_temp_dir("mv-auth"); }
    ~TempDir() { fs::remove_all(path); }
};

// Protected form: "P" followed by the bytes reversed, so the file's hex is easy to predict; anything
// without the "P" fails to open, like data of another user.
struct FakeProtector : mv::platform::DataProtector {
    bool refuse_protect = false;
    std::uint8_t mark = 'P';  // another mark is another key
    mv::Result<Bytes> protect(std::span<const std::uint8_t> clear) override {
        if (refuse_protect) return mv::fail("protection unavailable");
        Bytes out{mark};
        out.insert(out.end(), clear.rbegin(), clear.rend());
        return out;
    }
    mv::Result<Bytes> unprotect(std::span<const std::uint8_t> data) override {
        if (data.empty() || data[0] != mark) return mv::fail(std::string(mv::platform::kForeignProtectedData));
        return Bytes(data.rbegin(), data.rend() - 1);
    }
};

void put(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }
std::string get(const fs::path& p) { return mv::read_file(p).value_or("<missing>"); }

// Windows keeps no permission bits: the folder's access rules apply, and they are the user's alone.
unsigned mode_of([[maybe_unused]] const fs::path& p) {
#ifdef _WIN32
    return 0600;
#else
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
#endif
}

}  // namespace

TEST(AccountFile, SaveWritesCompactProtectedJsonAndLoadsItBack) {
    TempDir t;
    FakeProtector protector;
    const fs::path path = auth_file_path(t.path / "new" / "data");
    EXPECT_EQ(path, t.path / "new" / "data" / "auth.json");
    const StoredAccount account{"00000000402b5328", "abc", "Zoë \"Z\"", "069a79f444e94726a5befca90e38aaf5"};
    ASSERT_TRUE(save_auth_file(path, account, protector).has_value()) << "creates missing folders";
    EXPECT_EQ(get(path), R"({"client_id":"00000000402b5328","refresh_token":"dpapi:50636261","name":"Zoë \"Z\"",)"
                         R"("uuid":"069a79f444e94726a5befca90e38aaf5"})");
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1)
        << "no temporary file remains";
    EXPECT_EQ(load_auth_file(path, protector), account);
}

TEST(AccountFile, RealProtectorRoundTrip) {
    TempDir t;
    auto user = mv::platform::user_data_protector(
        mv::platform::fixed_env({{"XDG_CONFIG_HOME", (t.path / "key").string()}}), t.path);
    auto& protector = *user;
    const StoredAccount account{"cid", "M.C507_token-ü", "Steve", "uuid"};
    ASSERT_TRUE(save_auth_file(t.path / "auth.json", account, protector).has_value());
    const std::string text = get(t.path / "auth.json");
    EXPECT_EQ(text.find("M.C507"), std::string::npos) << "the token never reaches the disk in clear text";
    EXPECT_EQ(load_auth_file(t.path / "auth.json", protector), account);

#ifndef _WIN32  // one Windows user cannot act as another here
    mv::platform::UserKeyProtector other_user(t.path / "other" / "protect.key");
    EXPECT_FALSE(load_auth_file(t.path / "auth.json", other_user)) << "another user's token opens to nothing";
#endif
}

TEST(AccountFile, TolerantFilesLoad) {
    TempDir t;
    FakeProtector protector;
    const fs::path path = t.path / "auth.json";
    put(path, R"({"extra":[1],"uuid":"u","name":"n","refresh_token":"dpapi:50636261","client_id":"c"})");
    EXPECT_EQ(load_auth_file(path, protector), (StoredAccount{"c", "abc", "n", "u"}));
    put(path, R"({"client_id":"c","refresh_token":"dpapi:50434241","name":"n","uuid":"u"})");
    EXPECT_EQ(load_auth_file(path, protector)->refresh_token, "ABC") << "upper-case hex digits read";
}

TEST(AccountFile, ClearTextTokenIsUsedAndSavedBackProtected) {
    TempDir t;
    FakeProtector protector;
    const fs::path path = t.path / "auth.json";
    for (const char* token : {"plain-token", "DPAPI:50636261", "dpap"}) {
        SCOPED_TRACE(token);
        put(path, fmt::format(R"({{"client_id":"c","refresh_token":"{}","name":"n","uuid":"u"}})", token));
        fs::permissions(path, fs::perms(0644));
        auto account = load_auth_file(path, protector);
        ASSERT_TRUE(account);
        EXPECT_EQ(account->refresh_token, token);
        EXPECT_EQ(get(path), fmt::format(R"({{"client_id":"c","refresh_token":"{}","name":"n","uuid":"u"}})",
                                         *protect_value(token, protector)));
        EXPECT_EQ(mode_of(path), 0600u);
    }
}

TEST(AccountFile, MalformedFilesAreNoAccount) {
    const char* cases[] = {
        R"({"client_id":"c","refresh_token":"dpapi:506","name":"n","uuid":"u"})",     // odd length
        R"({"client_id":"c","refresh_token":"dpapi:zz","name":"n","uuid":"u"})",      // not hex
        R"({"client_id":"c","refresh_token":"dpapi:é5","name":"n","uuid":"u"})",      // not ASCII
        R"({"client_id":"c","refresh_token":"dpapi:41","name":"n","uuid":"u"})",      // foreign data
        R"({"client_id":"c","refresh_token":"dpapi:50ff","name":"n","uuid":"u"})",    // not UTF-8 inside
        R"({"client_id":"c","refresh_token":"dpapi:50636261","name":"n"})",           // no uuid
        R"({"client_id":"c","refresh_token":"dpapi:50636261","name":5,"uuid":"u"})",  // number as name
        R"({"client_id":null,"refresh_token":"x","name":"n","uuid":"u"})",
        R"(["c","dpapi:50636261","n","u"])",
        "{\"client_id\":\"c\",",
        "",
        "{\"client_id\":\"\xFF\",\"refresh_token\":\"x\",\"name\":\"n\",\"uuid\":\"u\"}",
    };
    TempDir t;
    FakeProtector protector;
    const fs::path path = t.path / "auth.json";
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        put(path, text);
        EXPECT_FALSE(load_auth_file(path, protector));
        EXPECT_EQ(get(path), text) << "a damaged file is left as it is";
    }
    EXPECT_FALSE(load_auth_file(t.path / "missing.json", protector));
}

TEST(AccountFile, UnprotectValueRules) {
    FakeProtector protector;
    EXPECT_EQ(unprotect_value("dpapi:", protector).error().display(), mv::platform::kForeignProtectedData);
    EXPECT_EQ(unprotect_value("dpapi:506", protector).error().display(), "Invalid protected credential");
    EXPECT_EQ(protect_value("", protector).value(), "dpapi:50");
    EXPECT_EQ(unprotect_value("dpapi:50", protector).value(), "");
}

TEST(AccountFile, FailedSaveLeavesTheOldFile) {
    TempDir t;
    FakeProtector protector;
    const fs::path path = t.path / "auth.json";
    ASSERT_TRUE(save_auth_file(path, {"c", "old", "n", "u"}, protector).has_value());
    const std::string before = get(path);
    protector.refuse_protect = true;
    auto saved = save_auth_file(path, {"c", "new", "n", "u"}, protector);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().display(), "protection unavailable");
    EXPECT_EQ(get(path), before);

    protector.refuse_protect = false;
    fs::create_directories(t.path / "blocked" / "auth.json" / "x");  // a folder where the file goes
    EXPECT_FALSE(save_auth_file(t.path / "blocked" / "auth.json", {"c", "t", "n", "u"}, protector));
}

TEST(AccountFile, RemoveIgnoresEveryFailure) {
    TempDir t;
    FakeProtector protector;
    remove_auth_file(t.path / "auth.json");
    ASSERT_TRUE(save_auth_file(t.path / "auth.json", {"c", "t", "n", "u"}, protector).has_value());
    remove_auth_file(t.path / "auth.json");
    EXPECT_FALSE(fs::exists(t.path / "auth.json"));
}

#ifndef _WIN32
// A save killed between its write and its rename leaves the protected token under a temporary name; the
// next load takes away those of processes that have ended, and nothing else.
TEST(AccountFile, TheTemporaryFilesOfEndedSavesGoAtTheNextLoad) {
    TempDir t;
    FakeProtector protector;
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::string ended = fmt::format("auth.{}.tmp", child);
    const std::string own = fmt::format("auth.{}.tmp", ::getpid());
    for (const auto* name : {ended.c_str(), own.c_str(), "auth.tmp", "auth.x1.tmp", "other.1.tmp"})
        put(t.path / name, "dpapi:00");
    (void)load_auth_file(auth_file_path(t.path), protector);
    EXPECT_FALSE(fs::exists(t.path / ended));
    for (const auto* name : {own.c_str(), "auth.tmp", "auth.x1.tmp", "other.1.tmp"})
        EXPECT_TRUE(fs::exists(t.path / name)) << name;
}
#endif

// The account sealed again under a new key: written whole before the key takes its place (`between`), and
// given its name only after; a key that cannot be put in place leaves the old file and no temporary.
TEST(AccountFile, SealedAgainUnderANewKeyOnlyOnceTheKeyIsInPlace) {
    TempDir t;
    const fs::path path = t.path / "auth.json";
    FakeProtector old_key;
    FakeProtector new_key;
    new_key.mark = 'N';
    const StoredAccount account{"cid", "token", "Steve", "uuid"};
    ASSERT_TRUE(save_auth_file(path, account, old_key).has_value());
    const std::string before = get(path);
    const auto files = [&] { return std::distance(fs::directory_iterator(t.path), fs::directory_iterator()); };

    auto refused = seal_again(path, old_key, new_key, [&]() -> mv::Status {
        EXPECT_EQ(files(), 2) << "the new file is written before the key moves";
        EXPECT_EQ(get(path), before);
        return mv::fail("no room");
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "no room");
    EXPECT_EQ(get(path), before);
    EXPECT_EQ(files(), 1) << "no temporary left";

    int moved = 0;
    auto sealed = seal_again(path, old_key, new_key, [&]() -> mv::Status {
        ++moved;
        return {};
    });
    ASSERT_TRUE(sealed) << sealed.error().display();
    EXPECT_TRUE(*sealed);
    EXPECT_EQ(moved, 1);
    EXPECT_EQ(load_auth_file(path, new_key), account);
    EXPECT_FALSE(load_auth_file(path, old_key)) << "the old key opens nothing written after it";
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(files(), 1);

    // A key that cannot be put in place leaves the account sealed under the new key for nobody.
    auto kept = seal_again(path, new_key, old_key, [&]() -> mv::Status { return mv::fail("no room"); });
    ASSERT_FALSE(kept);
    EXPECT_FALSE(fs::exists(sealed_under_new_key_path(path)));

    // Nothing the old key opens (signed out, or sealed for someone else): the key moves all the same.
    auto none = seal_again(t.path / "missing.json", old_key, new_key, [&]() -> mv::Status {
        ++moved;
        return {};
    });
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_EQ(moved, 2);
}

#ifndef _WIN32
// What a kill in the middle of seal_again leaves beside the account, as the next start finds it with the key
// at its name: the account sealed under the new key takes the account's name only where that key opens it and
// it is the user's alone; every other row removes it, and none leaves a temporary.
TEST(AccountFile, AnAccountSealedAgainThatAKillKeptFromItsNameIsFinishedOrRemoved) {
    enum class Key { Old, New };
    const struct {
        const char* name;
        Key at_name;       // the key at its name when the start looks
        const char* left;  // what stands at the temporary name: "sealed", "other key", "open", "linked",
                           // "link", "nothing"
        Resealing::Found found;
        Key account_opens_with;  // which key opens auth.json afterwards
    } rows[] = {
        {"killed before the new key's rename", Key::Old, "sealed", Resealing::Found::KeyNotMoved, Key::Old},
        {"killed between the two renames", Key::New, "sealed", Resealing::Found::Finished, Key::New},
        {"under another key", Key::New, "other key", Resealing::Found::Refused, Key::Old},
        {"others could read it", Key::New, "open", Resealing::Found::Refused, Key::Old},
        {"it has a second name", Key::New, "linked", Resealing::Found::Refused, Key::Old},
        {"a link to a sealed account", Key::New, "link", Resealing::Found::Refused, Key::Old},
        {"nothing left", Key::New, "nothing", Resealing::Found::Nothing, Key::Old},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir t;
        const fs::path path = t.path / "auth.json";
        const fs::path waiting = sealed_under_new_key_path(path);
        EXPECT_EQ(waiting.filename(), "auth.new-key.tmp");
        FakeProtector old_key;
        FakeProtector new_key;
        new_key.mark = 'N';
        FakeProtector other_key;
        other_key.mark = 'O';
        const StoredAccount account{"cid", "token", "Steve", "uuid"};
        ASSERT_TRUE(save_auth_file(path, account, old_key));
        const fs::path elsewhere = t.path / "sealed-elsewhere.json";
        ASSERT_TRUE(save_auth_file(elsewhere, account, std::string(row.left) == "other key" ? other_key : new_key));
        const std::string left = row.left;
        if (left == "sealed" || left == "other key" || left == "open") fs::rename(elsewhere, waiting);
        if (left == "open") ::chmod(waiting.c_str(), 0644);
        if (left == "linked") fs::create_hard_link(elsewhere, waiting);
        if (left == "link") fs::create_symlink(elsewhere, waiting);
        // What the start loads on the way there clears interrupted saves: never this one.
        FakeProtector& at_name = row.at_name == Key::Old ? old_key : new_key;
        (void)load_auth_file(path, at_name);
        EXPECT_EQ(fs::exists(fs::symlink_status(waiting)), left != "nothing");

        auto done = finish_sealing_again(path, at_name);
        ASSERT_TRUE(done) << done.error().display();
        EXPECT_EQ(done->found, row.found) << done->why;
        EXPECT_FALSE(fs::exists(fs::symlink_status(waiting)));
        EXPECT_EQ(load_auth_file(path, row.account_opens_with == Key::Old ? old_key : new_key), account);
        if (row.account_opens_with == Key::New) {
            EXPECT_FALSE(load_auth_file(path, old_key)) << "the old key opens nothing that stays";
            EXPECT_EQ(mode_of(path), 0600u);
        }
        if (left == "linked" || left == "link") EXPECT_TRUE(fs::exists(elsewhere)) << "only the name goes";
    }
}
#endif

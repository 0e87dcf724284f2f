// The real program killed at each unlink of a start that makes the protection key (strace injects the kill,
// with no hook in the program), then started again: the second name that a kill between the key's link and
// its unlink leaves beside the key is gone after that next start, which finds the key in place. And killed at
// each step of a start that gives a key others could read new bytes and seals the account again under them:
// the next start has the player signed in under the key at its name.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "mv/auth/account_file.hpp"
#include "mv/common/files.hpp"
#include "mv/fakes/test_env.hpp"
#include "mv/platform/data_protection.hpp"
#include "support/bounded_run.hpp"

namespace key_kill {

namespace fs = std::filesystem;

constexpr const char* kStrace = "/usr/bin/strace";

struct KeyStart {
    bool killed = false;  // ended by SIGKILL, under strace or itself
    int exit_code = -1;
    std::string output;
};

// Runs `argv` with exactly `env`, its output to <root>/out.txt, until it ends.
KeyStart run_program(const fs::path& root, std::vector<std::string> argv,
                     const std::map<std::string, std::string>& env) {
    std::vector<std::string> texts;
    for (const auto& [k, v] : env) texts.push_back(k + "=" + v);
    const fs::path out_file = root / "out.txt";
    const bounded_run::Ended ended = bounded_run::run(std::move(argv), std::move(texts), out_file);
    KeyStart run;
    run.output = mv::read_file(out_file).value_or("");
    run.exit_code = ended.exit_code.value_or(-1);
    // strace ends as its tracee did: killed by the same signal, or with 128 and its number.
    run.killed = ended.signal == SIGKILL || run.exit_code == 128 + SIGKILL;
    return run;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct KeyRoot {
    fs::path path = mv::fakes::make_temp_dir("mv-key-kill");
    ~KeyRoot() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// A stored account with its token in clear text has `list` protect it, which makes the key: written under a
// temporary name, linked to its own name, the temporary name unlinked. The start is killed at its first
// unlink, then at its second, and so on until one start ends by itself; after each kill a plain start
// lists the account and leaves the key's folder holding the key alone.
// The launcher's environment for a start in `root`, its data folder at `data`. LeakSanitizer stops the
// program's threads with ptrace, which strace holds already.
std::map<std::string, std::string> key_env(const fs::path& root, const fs::path& data) {
    return {
        {"MARVOLT_HOME", (root / "home").string()},
        {"MARVOLT_DATA_DIR", data.string()},
        {"HOME", (root / "user").string()},
        {"XDG_CONFIG_HOME", (root / "user" / "config").string()},
        {"XDG_RUNTIME_DIR", mv::fakes::own_runtime_dir()},
        {"ASAN_OPTIONS", "detect_leaks=0"},
    };
}

TEST(ProtectionKey, AStartKilledWhileItMakesTheKeyLeavesNothingAfterTheNextStart) {
    if (::access(kStrace, X_OK) != 0) GTEST_SKIP() << kStrace << " is missing (scripts/install-deps installs strace)";
    bool second_name_seen = false;
    bool ended_by_itself = false;
    for (int unlink_no = 1; unlink_no <= 60 && !ended_by_itself; ++unlink_no) {
        SCOPED_TRACE(fmt::format("killed at unlink {}", unlink_no));
        KeyRoot root;
        const fs::path data = root.path / "data";
        const fs::path key_folder = root.path / "user" / "config" / "marvolt";
        fs::create_directories(data);
        ASSERT_TRUE(mv::write_file(data / "auth.json",
                                   R"({"client_id":"c","refresh_token":"refresh-1","name":"Steve","uuid":"u-1"})"));
        const auto env = key_env(root.path, data);

        const KeyStart killed =
            run_program(root.path,
                        {kStrace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=unlink", "-e",
                         fmt::format("inject=unlink:signal=KILL:when={}", unlink_no), MV_LAUNCHER_EXE, "list"},
                        env);
        if (killed.output.find("ptrace") != std::string::npos && killed.exit_code != 0)
            GTEST_SKIP() << "strace cannot trace here: " << killed.output;
        if (!killed.killed) {
            ASSERT_EQ(killed.exit_code, 0) << killed.output;
            ended_by_itself = true;
        }
        const auto left = names_in(key_folder);
        for (const auto& name : left)
            if (name != "protect.key" && name.starts_with("protect.key.") &&
                std::find(left.begin(), left.end(), "protect.key") != left.end())
                second_name_seen = true;

        const KeyStart next = run_program(root.path, {MV_LAUNCHER_EXE, "list"}, env);
        EXPECT_EQ(next.exit_code, 0) << next.output;
        EXPECT_NE(next.output.find("Microsoft account: Steve"), std::string::npos) << next.output;
        EXPECT_EQ(names_in(key_folder), std::vector<std::string>{"protect.key"})
            << "after the kill: " << fmt::format("{}", left);
    }
    EXPECT_TRUE(ended_by_itself) << "the start was killed at each of 60 unlinks";
    EXPECT_TRUE(second_name_seen) << "no kill came between the key's link and its unlink";
}

// The account in `account` as the key in `key` opens it, if it does.
std::optional<mv::auth::StoredAccount> opened_with(const fs::path& account, const fs::path& key) {
    auto protector = mv::platform::key_as_it_stands(key);
    if (!protector) return std::nullopt;
    return mv::auth::load_auth_file(account, **protector);
}

// A key others could read, at the first start of this build, which gives it new bytes: the key under a
// temporary name, the account sealed under it written whole under "auth.new-key.tmp", the key's rename, the
// account's. The start is killed at the first call of each kind in the table, then at the second, and so on
// until one start ends by itself; after each kill two plain starts list the account with the token it had,
// opened by the key at its name and never by the old key, leave no temporary, and the first of them logs what
// it finished of a renewal the kill cut off. Each state the renewal passes through is met by some kill.
TEST(ProtectionKey, AStartKilledAtAnyStepOfTheKeysRenewalLeavesThePlayerSignedInUnderTheKeyAtItsName) {
    if (::access(kStrace, X_OK) != 0) GTEST_SKIP() << kStrace << " is missing (scripts/install-deps installs strace)";
    const mv::auth::StoredAccount account{"c", "refresh-1", "Steve", "u-1"};
    // What a kill left, as the next start finds it.
    enum Left { KeyBeingWritten, SealedBesideTheOldKey, SealedBesideTheNewKey, Done, kLefts };
    const char* const left_names[] = {
        "the new key under its temporary name alone", "the account sealed under the new key beside the old key",
        "the account sealed under the new key beside the new key at its name", "nothing of the renewal"};
    bool seen[kLefts] = {};
    // fsync ends each write of the key and of the account; rename moves each to its name.
    for (const char* call : {"fsync", "rename"}) {
        bool ended_by_itself = false;
        for (int n = 1; n <= 40 && !ended_by_itself; ++n) {
            SCOPED_TRACE(fmt::format("killed at {} {}", call, n));
            KeyRoot root;
            const fs::path data = root.path / "data";
            const fs::path key_folder = root.path / "user" / "config" / "marvolt";
            const fs::path key = key_folder / "protect.key";
            const fs::path auth = data / "auth.json";
            fs::create_directories(data);
            fs::create_directories(key_folder);
            {
                mv::platform::UserKeyProtector sealer(key);
                ASSERT_TRUE(mv::auth::save_auth_file(auth, account, sealer));
            }
            ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
            const fs::path old_key = root.path / "old.key";
            fs::copy_file(key, old_key);
            const auto env = key_env(root.path, data);

            const KeyStart killed =
                run_program(root.path,
                            {kStrace, "-f", "-qq", "-o", "/dev/null", "-e", fmt::format("trace={}", call), "-e",
                             fmt::format("inject={}:signal=KILL:when={}", call, n), MV_LAUNCHER_EXE, "list"},
                            env);
            if (killed.output.find("ptrace") != std::string::npos && killed.exit_code != 0)
                GTEST_SKIP() << "strace cannot trace here: " << killed.output;
            if (!killed.killed) {
                ASSERT_EQ(killed.exit_code, 0) << killed.output;
                ended_by_itself = true;
            }
            const bool sealed_left = fs::exists(mv::auth::sealed_under_new_key_path(auth));
            const bool key_moved = mv::read_file(key).value_or("") != mv::read_file(old_key).value_or("");
            const auto key_names = names_in(key_folder);
            const Left left = sealed_left ? (key_moved ? SealedBesideTheNewKey : SealedBesideTheOldKey)
                              : key_names.size() > 1 && !key_moved ? KeyBeingWritten
                                                                   : Done;
            seen[left] = true;
            SCOPED_TRACE(left_names[left]);
            if (left == SealedBesideTheNewKey)
                EXPECT_FALSE(opened_with(auth, key)) << "the account's rename is what the kill cut off";

            const fs::path log = data / "logs" / "launcher.log";
            const std::string log_before = mv::read_file(log).value_or("");
            for (int start = 1; start <= 2; ++start) {
                SCOPED_TRACE(fmt::format("clean start {}", start));
                const KeyStart next = run_program(root.path, {MV_LAUNCHER_EXE, "list"}, env);
                EXPECT_EQ(next.exit_code, 0) << next.output;
                EXPECT_NE(next.output.find("Microsoft account: Steve"), std::string::npos) << next.output;
                EXPECT_EQ(opened_with(auth, key), account) << "signed in under the key at its name";
                EXPECT_FALSE(opened_with(auth, old_key)) << "the old key opens nothing that stays";
                EXPECT_EQ(names_in(key_folder), std::vector<std::string>{"protect.key"});
                for (const auto& name : names_in(data)) EXPECT_FALSE(name.ends_with(".tmp")) << name;
            }
            const std::string logged = mv::read_file(log).value_or("").substr(log_before.size());
            if (left == SealedBesideTheNewKey)
                EXPECT_NE(logged.find("finished renewing the protection key " + key.string()), std::string::npos)
                    << logged;
            if (left == SealedBesideTheOldKey)
                EXPECT_NE(logged.find("before the new key took its name"), std::string::npos) << logged;
            // Where the old key was still at its name, the renewal begins again from the start.
            if (left == KeyBeingWritten || left == SealedBesideTheOldKey)
                EXPECT_NE(logged.find("gave the protection key " + key.string()), std::string::npos) << logged;
        }
        EXPECT_TRUE(ended_by_itself) << "the start was killed at each of 40 calls of " << call;
    }
    for (int left = 0; left < kLefts; ++left) EXPECT_TRUE(seen[left]) << "no kill left " << left_names[left];
}

}  // namespace key_kill

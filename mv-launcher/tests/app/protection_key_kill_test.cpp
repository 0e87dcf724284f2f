// The real program killed at each unlink of a start that makes the protection key (strace injects the kill,
// with no hook in the program), then started again: the second name that a kill between the key's link and
// its unlink leaves beside the key is gone after that next start, which finds the key in place.

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "mv/common/files.hpp"
#include "mv/fakes/test_env.hpp"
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
        const std::map<std::string, std::string> env = {
            {"MARVOLT_HOME", (root.path / "home").string()},
            {"MARVOLT_DATA_DIR", data.string()},
            {"HOME", (root.path / "user").string()},
            {"XDG_CONFIG_HOME", (root.path / "user" / "config").string()},
            {"XDG_RUNTIME_DIR", mv::fakes::own_runtime_dir()},
            // LeakSanitizer stops the program's threads with ptrace, which strace holds already.
            {"ASAN_OPTIONS", "detect_leaks=0"},
        };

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

}  // namespace key_kill

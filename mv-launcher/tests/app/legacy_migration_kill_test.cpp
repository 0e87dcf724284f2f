// The real program copying the former product's data folder at its start, killed inside a copy and started
// again: the kill comes from a file-size limit set on the process, so that the write which crosses it ends
// the program (SIGXFSZ) wherever that write is, with no hook in the program.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "mv/common/files.hpp"
#include "mv/fakes/test_env.hpp"
#include "mv/home/config.hpp"

namespace {

namespace fs = std::filesystem;

struct OldFile {
    std::string path;  // below the old folder
    std::string bytes;
    mode_t mode;
};

// A launcher.json of about 700 KB: thousands of real profiles, as a long-used launcher may have.
std::vector<mv::home::Profile> many_profiles() {
    mv::home::Config config;
    while (mv::home::config_file_text(config).size() < 700'000) {
        for (int i = 0; i < 500; ++i) {
            const auto n = config.profiles.size() + 1;
            config.profiles.push_back({fmt::format("Profile {:05}", n), fmt::format("mc{}.example:25565", n),
                                       fmt::format("Player{}", n), false});
        }
    }
    return config.profiles;
}

// The old folder: the configuration that spans several of the copy's pieces, the server list, the skin library
// with many small files, and a script that must stay executable; each with a mode of its own.
std::vector<OldFile> old_files(const std::vector<mv::home::Profile>& profiles) {
    mv::home::Config config;
    config.profiles = profiles;
    std::vector<OldFile> files = {
        {"launcher.json", mv::home::config_file_text(config), 0664},
        {"servers.json", R"([{"name":"Home","address":"mc.example:25565"}])", 0600},
        {"skins/library.json", R"({"skins":[]})", 0644},
        {"tools/start.sh", "#!/bin/sh\nexit 0\n", 0755},
    };
    for (int i = 0; i < 40; ++i)
        files.push_back({fmt::format("skins/{:02}.png", i),
                         std::string(1000 + 1500 * i, static_cast<char>('a' + i % 26)), i % 2 ? 0664u : 0644u});
    return files;
}

struct Ended {
    bool size_limit_hit = false;  // ended by SIGXFSZ
    int exit_code = -1;           // when it exited
};

// Runs `MarvoltLauncher list` with only the folders' variables set (APPDATA and USERPROFILE unset, so the
// old folder is <root>/share/mirevane and the new one <root>/share/.marvolt), under `mask`, and with a
// file-size limit of `limit` bytes unless it is 0. Its output goes to <root>/out.txt.
Ended run_list(const fs::path& root, mode_t mask, rlim_t limit) {
    std::vector<std::string> texts = {"XDG_DATA_HOME=" + (root / "share").string(), "HOME=" + (root / "user").string(),
                                      "XDG_CONFIG_HOME=" + (root / "user" / "config").string()};
    std::vector<char*> envp;
    for (auto& t : texts) envp.push_back(t.data());
    envp.push_back(nullptr);
    std::string exe = MV_LAUNCHER_EXE, command = "list";
    char* argv[] = {exe.data(), command.data(), nullptr};
    const int out = ::open((root / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) return {};

    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only calls that are safe between fork and exec.
        ::umask(mask);
        ::signal(SIGXFSZ, SIG_DFL);
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        if (limit != 0) {
            rlimit size{};
            ::getrlimit(RLIMIT_FSIZE, &size);
            size.rlim_cur = limit;
            ::setrlimit(RLIMIT_FSIZE, &size);
        }
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execve(exe.c_str(), argv, envp.data());
        ::_exit(127);
    }
    ::close(out);
    if (pid < 0) return {};
    // A bound that only a hang outlasts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the launcher did not end";
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The launcher's temporary names ("<name>.<pid>.<n>.<random>.tmp") anywhere below `folder`.
std::vector<std::string> temporaries_below(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (mv::parse_temporary_name(it->path().filename().string())) found.push_back(it->path().string());
    return found;
}

struct TempRoot {
    fs::path path = mv::fakes::make_temp_dir("mv-migration-kill");
    ~TempRoot() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

}  // namespace

// Killed inside a copy (inside the first or the second piece of the large configuration, or in the middle of
// the many small files) and started again, the program ends with every old file whole in the new folder, with
// its own mode whatever the mask, its profiles listed, the marker written and no temporary file left. Started
// once without a kill, the same under another mask.
TEST(LegacyMigration, AStartKilledInsideACopyLosesNothing) {
    const struct {
        const char* name;
        rlim_t limit;  // 0: not killed
        mode_t mask;
    } cases[] = {
        {"killed inside the first piece of launcher.json", 100'000, 077},
        {"killed inside the second piece of launcher.json", 400'000, 027},
        {"killed among the small files", 20'000, 077},
        {"not killed", 0, 027},
    };
    const auto profiles = many_profiles();
    const auto files = old_files(profiles);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        const fs::path old = root.path / "share" / "mirevane";
        const fs::path data = root.path / "share" / ".marvolt";
        for (const auto& f : files) {
            fs::create_directories((old / f.path).parent_path());
            ASSERT_TRUE(mv::write_file(old / f.path, f.bytes));
            fs::permissions(old / f.path, static_cast<fs::perms>(f.mode));
        }

        if (c.limit != 0) {
            const Ended killed = run_list(root.path, c.mask, c.limit);
            ASSERT_TRUE(killed.size_limit_hit)
                << "exit code " << killed.exit_code << ": " << mv::read_file(root.path / "out.txt").value_or("");
            EXPECT_FALSE(fs::exists(data / ".migrated"));
            EXPECT_FALSE(temporaries_below(data).empty()) << "the kill came outside a copy";
            // What stands at an old file's name in the new folder is that file whole.
            for (const auto& f : files) {
                if (fs::exists(data / f.path)) {
                    EXPECT_EQ(mv::read_file(data / f.path).value_or("?").size(), f.bytes.size()) << f.path;
                }
            }
        }

        const Ended ended = run_list(root.path, c.mask, 0);
        EXPECT_EQ(ended.exit_code, 0);
        const std::string out = mv::read_file(root.path / "out.txt").value_or("");
        EXPECT_EQ(out.find("No profiles"), std::string::npos) << out.substr(0, 500);
        for (const auto* p : {&profiles.front(), &profiles.back()})
            EXPECT_NE(out.find(fmt::format("{:<16} {}", p->name, p->server)), std::string::npos) << p->name;
        for (const auto& f : files) {
            EXPECT_TRUE(mv::read_file(data / f.path).value_or("?") == f.bytes) << f.path << " is not whole";
            EXPECT_EQ(mode_of(data / f.path), f.mode) << f.path;
        }
        EXPECT_TRUE(fs::exists(data / ".migrated"));
        EXPECT_EQ(temporaries_below(data), std::vector<std::string>{});
    }
}

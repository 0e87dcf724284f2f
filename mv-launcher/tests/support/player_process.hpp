// The real launcher started as a player of this machine who is not the test's user: the tests that look at
// what other users may do to the player's folders need two users, and a test run as root can be any
// number of them (a user id needs no account to own files or run a program). Without root those tests skip.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mv/fakes/other_users.hpp"
#include "mv/fakes/test_env.hpp"

namespace player_process {

namespace fs = std::filesystem;

inline constexpr uid_t kPlayer = mv::fakes::kPlayerUser;
inline constexpr uid_t kOther = mv::fakes::kOtherUser;
using mv::fakes::can_act_as_other_users;

inline void chown_to(const fs::path& path, uid_t uid) { (void)::lchown(path.c_str(), uid, uid); }

// A folder (with any missing above it) given to `owner` and their like-numbered group, with exactly `mode`.
inline void make_folder(const fs::path& path, uid_t owner, unsigned mode) {
    fs::create_directories(path);
    chown_to(path, owner);
    ::chmod(path.c_str(), mode);
}

// The player's environment on a machine laid out under `base`: their home and configuration folders in
// `base/user`, the launcher's home (and data) folder at `home`, no update checks nor presence; the
// sanitizers' settings and the names of `passed_on` (a display, say) as the test has them.
inline std::map<std::string, std::string> player_env(const fs::path& base, const fs::path& home,
                                                     std::initializer_list<const char*> passed_on = {}) {
    std::map<std::string, std::string> env = {
        {"PATH", "/usr/bin:/bin"},
        {"HOME", (base / "user").string()},
        {"XDG_CONFIG_HOME", (base / "user" / "config").string()},
        {"MARVOLT_HOME", home.string()},
        {"MARVOLT_NO_UPDATE", "1"},
        {"MARVOLT_DISCORD_CLIENT_ID", ""},
        {"LANG", "C.UTF-8"},
    };
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* value = std::getenv(name)) env[name] = value;
    for (const char* name : passed_on)
        if (const char* value = std::getenv(name)) env[name] = value;
    return env;
}

// A copy of the launcher the player can run, beside the test's other files: the build tree may sit in a
// folder only the test's user can enter. One per test process.
inline fs::path player_copy_of(const fs::path& exe) {
    struct Copy {
        fs::path folder;
        fs::path file;
        ~Copy() {
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
    };
    static const Copy copy = [&] {
        Copy made;
        made.folder = fs::temp_directory_path() / ("mv-player-exe-" + std::to_string(::getpid()));
        fs::create_directories(made.folder);
        fs::permissions(made.folder, fs::perms(0755));
        made.file = made.folder / exe.filename();
        fs::copy_file(exe, made.file, fs::copy_options::overwrite_existing);
        fs::permissions(made.file, fs::perms(0755));
        return made;
    }();
    return copy.file;
}

struct Outcome {
    int code = -1;       // the exit code; -1 when it was stopped at the time limit or ended by a signal
    std::string output;  // standard output and error together
};

// Handed to a run that ends it early: called every 50 ms with the output so far; true stops the process.
using StopWhen = std::function<bool(const std::string& output)>;

inline std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs `exe` with `args` as `uid` (and its group), with exactly `env`, until it ends or `limit` passes. Without
// a runtime folder in `env`, it gets this test's own (see mv::fakes::own_runtime_dir).
inline Outcome run_as(uid_t uid, const fs::path& exe, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env, const fs::path& output_file,
                      std::chrono::seconds limit, const StopWhen& stop_when = {}) {
    using namespace std::chrono_literals;
    std::vector<std::string> texts;
    for (const auto& [k, v] : env) texts.push_back(k + "=" + v);
    if (!env.contains("XDG_RUNTIME_DIR")) texts.push_back("XDG_RUNTIME_DIR=" + mv::fakes::own_runtime_dir(uid));
    std::vector<char*> envp;
    for (auto& t : texts) envp.push_back(t.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_texts{exe.string()};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_texts) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int out = ::open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
        const gid_t gid = static_cast<gid_t>(uid);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out);
    Outcome outcome;
    if (pid < 0) return outcome;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    bool stopped = false;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline || (stop_when && stop_when(read_all(output_file)))) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            stopped = true;
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    outcome.output = read_all(output_file);
    outcome.code = !stopped && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

// A player's machine in a fresh folder under /tmp named after `prefix`: the player's home and configuration
// folders in `base/user`, the launcher's home folder at `base/<home>` (not made), and the player's environment.
// Everything goes when it does.
struct PlayerMachine {
    fs::path base;
    fs::path home;
    std::map<std::string, std::string> env;

    explicit PlayerMachine(const std::string& prefix, const fs::path& home_below = "home") {
        std::string name = "/tmp/" + prefix + "-XXXXXX";
        base = ::mkdtemp(name.data());
        make_folder(base, kPlayer, 0755);
        make_folder(base / "user", kPlayer, 0700);
        home = base / home_below;
        env = player_env(base, home);
    }
    PlayerMachine(const PlayerMachine&) = delete;
    PlayerMachine& operator=(const PlayerMachine&) = delete;
    ~PlayerMachine() {
        std::error_code ec;
        fs::remove_all(base, ec);
    }

    // The launcher at `exe`, as the player, with `args` (the console tool) or none (the window).
    Outcome launcher_at(const fs::path& exe, const std::vector<std::string>& args,
                        std::chrono::seconds limit = std::chrono::seconds(120)) {
        return run_as(kPlayer, player_copy_of(exe), args, env, base / "out", limit);
    }
};

// Another user's process that opened `file` for writing while it could, and keeps the descriptor until it is
// told what to write through it.
class HeldWriter {
public:
    HeldWriter(uid_t uid, const fs::path& file) {
        int told[2], ready[2];
        if (::pipe2(told, O_CLOEXEC) != 0 || ::pipe2(ready, O_CLOEXEC) != 0) return;
        const std::string name = file.string();
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only calls that allocate nothing: the test's other threads may hold the allocator's lock.
            ::close(told[1]);
            ::close(ready[0]);
            const gid_t gid = static_cast<gid_t>(uid);
            char opened = 0;
            int fd = -1;
            if (::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 && ::setresuid(uid, uid, uid) == 0)
                fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
            opened = fd >= 0;
            (void)!::write(ready[1], &opened, 1);
            static char bytes[1 << 16];
            std::size_t size = 0;
            for (ssize_t n; (n = ::read(told[0], bytes + size, sizeof bytes - size)) > 0;) size += n;
            if (fd >= 0 && size > 0) (void)!::pwrite(fd, bytes, size, 0);
            ::_exit(0);
        }
        ::close(told[0]);
        ::close(ready[1]);
        tell_ = told[1];
        char opened = 0;
        opened_ = pid_ > 0 && ::read(ready[0], &opened, 1) == 1 && opened;
        ::close(ready[0]);
    }
    ~HeldWriter() { write(""); }
    bool opened() const { return opened_; }
    // Writes `bytes` at the start of the file it opened, and lets it go.
    void write(const std::string& bytes) {
        if (tell_ < 0) return;
        (void)!::write(tell_, bytes.data(), bytes.size());
        ::close(tell_);
        tell_ = -1;
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
    int tell_ = -1;
    bool opened_ = false;
};

}  // namespace player_process

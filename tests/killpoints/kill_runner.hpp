#pragma once
// Runs the kill helper (or any program) with the kill-point library preloaded, and the folder
// snapshots the kill tests restore before every run.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace mv::killpoints {

namespace fs = std::filesystem;

struct ChildRun {
    bool killed = false;  // ended by SIGKILL
    int exit_code = -1;   // when it exited
    std::string out;      // its standard output
    std::string note;     // the point it died at
};

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// `root` is the folder whose changes are points; `scratch` (outside it) takes the output and the note.
// kill_at 0 runs to the end.
inline ChildRun run_with_kill(const std::vector<std::string>& args, const fs::path& root, const fs::path& scratch,
                              long kill_at, bool torn = false) {
    const fs::path out = scratch / "out.txt", note = scratch / "note.txt";
    fs::remove(note);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view var(*e);
        if (var.starts_with("LD_PRELOAD=") || var.starts_with("MV_KILL_") || var.starts_with("ASAN_OPTIONS=")) continue;
        env.emplace_back(var);
    }
    env.push_back(std::string("LD_PRELOAD=") + MV_KILLPOINTS_LIBRARY);
    env.push_back("MV_KILL_ROOT=" + root.string());
    env.push_back("MV_KILL_NOTE=" + note.string());
    env.push_back("MV_KILL_AT=" + std::to_string(kill_at));
    env.push_back(std::string("MV_KILL_TORN=") + (torn ? "1" : "0"));
    // A preloaded library comes before ASan's runtime in a sanitizer build; that order is harmless here.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0");

    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    ChildRun run;
    const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        run.out = "cannot start " + args.front();
        return run;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    run.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    run.out = read_text(out);
    run.note = read_text(note);
    return run;
}

// Replaces `to` with a copy of `from`.
inline void restore(const fs::path& from, const fs::path& to) {
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

// Every regular file below `root`, as paths relative to it, sorted.
inline std::vector<std::string> files_below(const fs::path& root) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file()) out.push_back(fs::relative(it->path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace mv::killpoints

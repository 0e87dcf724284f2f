// The windowed start under Xvfb: from exec to the first picture of the main window, and the memory of
// the whole process tree (PSS: the launcher, its web process and its network process) once it is idle,
// for the launcher and for a bare WebKitGTK window (mv-bench-bare-window), in alternating runs.
//
// "First picture" is the first moment a viewable top-level window of the main window's size shows more
// than one colour in a grid of samples: the page has drawn something beyond its background. Both programs
// run in a network namespace of their own (`unshare -n`), so the launcher's single-instance lock never
// meets another launcher on this machine and nothing it starts can leave the machine.
// Usage: mv-bench-window <MarvoltLauncher> [work folder] [rounds] [idle seconds]

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>

#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "bench.hpp"

using namespace mv::bench;
using namespace std::chrono_literals;

namespace {

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// The whole tree below `root`, found through /proc.
std::vector<pid_t> process_tree(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> parent_of;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2)
            parent_of.emplace_back(std::stoi(name), ppid);
    }
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (auto [pid, ppid] : parent_of)
            if (ppid == tree[i]) tree.push_back(pid);
    return tree;
}

double pss_megabytes(pid_t root) {
    double kb = 0;
    for (pid_t pid : process_tree(root)) {
        std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("Pss:")) kb += std::stod(line.substr(4));
    }
    return kb / 1024;
}

// Whether a viewable top-level window of at least the main window's size shows a picture.
bool main_window_drawn(Display* d) {
    Window root_return, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &n)) return false;
    bool drawn = false;
    for (unsigned i = 0; i < n && !drawn; ++i) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable || a.width < 1000 || a.height < 600)
            continue;
        XImage* image = XGetImage(d, children[i], 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                                  AllPlanes, ZPixmap);
        if (!image) continue;
        std::set<unsigned long> colours;
        for (int y = 8; y < a.height; y += 24)
            for (int x = 8; x < a.width; x += 24) colours.insert(XGetPixel(image, x, y));
        XDestroyImage(image);
        drawn = colours.size() > 1;
    }
    if (children) XFree(children);
    return drawn;
}

struct WindowRun {
    double first_picture = 0;  // seconds
    double pss = 0;            // MB
};

std::optional<WindowRun> run_window(Display* d, const std::vector<std::string>& argv,
                                    const std::vector<std::string>& env, double idle_seconds) {
    std::vector<std::string> full = {"unshare", "-n"};
    full.insert(full.end(), argv.begin(), argv.end());
    std::vector<char*> args, envp;
    for (auto& a : full) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> env_copy = env;
    for (auto& e : env_copy) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const auto start = Clock::now();
    const int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0 || pid <= 0) return std::nullopt;
    const pid_t group = pid;  // the child leads a process group of its own

    std::optional<WindowRun> out;
    while (seconds_since(start) < 60) {
        if (main_window_drawn(d)) {
            out = WindowRun{seconds_since(start), 0};
            break;
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            break;
        }
        std::this_thread::sleep_for(2ms);
    }
    if (out && pid > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(idle_seconds));
        out->pss = pss_megabytes(pid);
    }
    if (pid > 0) {
        kill(-group, SIGTERM);
        for (int i = 0; i < 100 && waitpid(pid, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(20ms);
        kill(-group, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    // Whatever of the group is left (the web processes) goes too, before the next run.
    kill(-group, SIGKILL);
    std::this_thread::sleep_for(200ms);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: mv-bench-window <MarvoltLauncher> [work folder] [rounds] [idle seconds]\n");
        return 2;
    }
    const std::string launcher = fs::absolute(argv[1]).string();
    const fs::path work = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "mv-bench-window";
    const int rounds = argc > 3 ? std::stoi(argv[3]) : 7;
    const double idle = argc > 4 ? std::stod(argv[4]) : 8;
    const std::string bare = (fs::canonical("/proc/self/exe").parent_path() / "mv-bench-bare-window").string();
    fs::remove_all(work);
    fs::create_directories(work);

    int display_number = 90;
    while (display_number < 120 && fs::exists(fmt::format("/tmp/.X11-unix/X{}", display_number))) ++display_number;
    const std::string display = fmt::format(":{}", display_number);
    pid_t xvfb = -1;
    {
        std::vector<std::string> xargs = {"Xvfb", display, "-screen", "0", "1400x900x24", "-nolisten", "tcp"};
        std::vector<char*> a;
        for (auto& s : xargs) a.push_back(s.data());
        a.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        posix_spawnp(&xvfb, "Xvfb", &fa, nullptr, a.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
    }
    if (xvfb <= 0) {
        std::fprintf(stderr, "Xvfb could not be started\n");
        return 1;
    }
    Display* d = nullptr;
    for (int i = 0; i < 500 && !d; ++i) {
        std::this_thread::sleep_for(10ms);
        d = XOpenDisplay(display.c_str());
    }
    if (!d) {
        std::fprintf(stderr, "Xvfb did not start on %s\n", display.c_str());
        if (xvfb > 0) kill(xvfb, SIGTERM);
        return 1;
    }
    XSetErrorHandler(ignore_x_errors);

    std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                    "DISPLAY=" + display,
                                    "HOME=" + work.string(),
                                    "XDG_CONFIG_HOME=" + (work / "config").string(),
                                    "XDG_CACHE_HOME=" + (work / "cache").string(),
                                    "XDG_DATA_HOME=" + (work / "share").string(),
                                    "XDG_RUNTIME_DIR=" + (work / "run").string(),
                                    "LANG=C.UTF-8",
                                    "NO_AT_BRIDGE=1"};
    fs::create_directories(work / "run");
    fs::permissions(work / "run", fs::perms::owner_all);
    std::vector<std::string> launcher_env = env;
    launcher_env.push_back("MARVOLT_HOME=" + (work / "home").string());
    launcher_env.push_back("MARVOLT_DATA_DIR=" + (work / "data").string());
    // Every outside service at a loopback port with nothing behind it (the namespace has no network anyway).
    for (const char* service : {"MS_LIVE", "MS_LOGIN", "XBL_USER", "XBL_XSTS", "MC_SERVICES", "MC_SESSION",
                                "MOJANG_API", "MOJANG_META", "RESOURCES", "MOJANG_LAUNCHER", "MOJANG_LAUNCHERMETA",
                                "MOJANG_PISTON", "TEXTURES", "FRIENDS", "HOSTING", "CONTENT", "UPDATE"})
        launcher_env.push_back(fmt::format("MARVOLT_{}_BASE=http://127.0.0.1:9", service));

    std::vector<double> ours_start, bare_start, ours_pss, bare_pss;
    for (int round = -1; round < rounds; ++round) {  // round -1 warms the page cache
        auto a = run_window(d, {launcher}, launcher_env, round < 0 ? 1 : idle);
        auto b = run_window(d, {bare}, env, round < 0 ? 1 : idle);
        if (!a || !b) {
            std::fprintf(stderr, "%s showed no main window\n", !a ? "the launcher" : "the bare window");
            break;
        }
        if (round < 0) continue;
        std::printf("round %d: launcher %.0f ms, %.0f MB; bare window %.0f ms, %.0f MB\n", round + 1,
                    a->first_picture * 1e3, a->pss, b->first_picture * 1e3, b->pss);
        ours_start.push_back(a->first_picture);
        bare_start.push_back(b->first_picture);
        ours_pss.push_back(a->pss);
        bare_pss.push_back(b->pss);
    }
    XCloseDisplay(d);
    if (xvfb > 0) {
        kill(xvfb, SIGTERM);
        waitpid(xvfb, nullptr, 0);
    }
    if (ours_start.empty()) return 1;
    const double s1 = median(ours_start), s2 = median(bare_start), m1 = median(ours_pss), m2 = median(bare_pss);
    report("windowed start, exec → first picture of the main window", "× bare WebKitGTK window", s1 / s2, 1.3,
           fmt::format("{:.0f} ms vs {:.0f} ms", s1 * 1e3, s2 * 1e3));
    report("memory, whole process tree (PSS) once idle", "× bare WebKitGTK window", m1 / m2, 1.15,
           fmt::format("{:.0f} MB vs {:.0f} MB", m1, m2));
    fs::remove_all(work);
    return 0;
}

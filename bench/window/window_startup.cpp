// The windowed start under Xvfb: from exec to the first picture of the main window, and the memory of
// the whole process tree (PSS: the launcher, its web process and its network process) once it is idle,
// for the launcher and for a bare WebKitGTK window (mv-bench-bare-window), in alternating runs. The bare
// window paints as the launcher does on this machine (the same rule decides whether to composite), so
// the two differ by what the launcher does, not by how WebKit draws. Then the launcher's start alone with
// growing lists of offline profiles and saved servers, against the same start with ten of each.
//
// "First picture" is the first moment a viewable top-level window of the main window's size shows more
// than one colour in a grid of samples: the page has drawn something beyond its background. Both programs
// run in a network namespace of their own (`unshare -n`), so the launcher's single-instance lock never
// meets another launcher on this machine and nothing it starts can leave the machine.
// Usage: mv-bench-window [--steps] [--no-growth] <MarvoltLauncher> [work folder] [rounds] [idle seconds]
//        [growth rounds]
// --steps prints every run's steps as seen from outside (the splash mapped and gone, the main window
// mapped, each process's start and its CPU at the first picture).

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "bench.hpp"
#include "mv/webview/rendering.hpp"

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

// The PSS of each process of the tree (name, MB).
std::vector<std::pair<std::string, double>> pss_by_process(pid_t root) {
    std::vector<std::pair<std::string, double>> out;
    for (pid_t pid : process_tree(root)) {
        std::ifstream comm(fmt::format("/proc/{}/comm", pid));
        std::string name;
        std::getline(comm, name);
        double kb = 0;
        std::ifstream in(fmt::format("/proc/{}/smaps_rollup", pid));
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("Pss:")) kb += std::stod(line.substr(4));
        out.emplace_back(name, kb / 1024);
    }
    return out;
}

// What the screen shows at one moment: the top-level windows (without a window manager under Xvfb they
// are the root's children) of the splash's size and of the main window's, and whether the main window
// shows a picture.
struct Screen {
    bool small_window = false;  // a viewable window narrower than the main window: the launcher's splash
    bool main_window = false;   // a viewable window of at least the main window's size
    bool picture = false;       // ... that shows more than one colour
};

Screen look(Display* d) {
    Screen screen;
    Window root_return, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &n)) return screen;
    for (unsigned i = 0; i < n && !screen.picture; ++i) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
        if (a.width < 1000 || a.height < 600) {
            screen.small_window = screen.small_window || (a.width > 100 && a.height > 100);
            continue;
        }
        screen.main_window = true;
        XImage* image = XGetImage(d, children[i], 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                                  AllPlanes, ZPixmap);
        if (!image) continue;
        std::set<unsigned long> colours;
        for (int y = 8; y < a.height; y += 24)
            for (int x = 8; x < a.width; x += 24) colours.insert(XGetPixel(image, x, y));
        XDestroyImage(image);
        screen.picture = colours.size() > 1;
    }
    if (children) XFree(children);
    return screen;
}

// One process of a run's tree: its name, when it started (ms after the run's first process; the kernel
// counts in clock ticks, 10 ms here) and the CPU it had used when the main window showed its picture.
struct TreeProcess {
    std::string name;
    double started_ms = 0;
    double cpu_ms = 0;
};

std::vector<TreeProcess> tree_processes(pid_t root) {
    const double tick_ms = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    std::vector<TreeProcess> out;
    unsigned long long root_start = 0;
    for (pid_t pid : process_tree(root)) {
        std::ifstream in(fmt::format("/proc/{}/stat", pid));
        std::string line;
        std::getline(in, line);
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        // After the name: state (3rd field) ... utime (14th), stime (15th), starttime (22nd).
        std::istringstream rest(line.substr(close + 2));
        std::vector<std::string> f{std::istream_iterator<std::string>(rest), {}};
        if (f.size() < 20) continue;
        const unsigned long long started = std::stoull(f[19]);
        if (pid == root) root_start = started;
        out.push_back({line.substr(open + 1, close - open - 1), static_cast<double>(started),
                       static_cast<double>(std::stoull(f[11]) + std::stoull(f[12])) * tick_ms});
    }
    for (auto& p : out) p.started_ms = (p.started_ms - static_cast<double>(root_start)) * tick_ms;
    return out;
}

struct WindowRun {
    double first_picture = 0;  // seconds
    double pss = 0;            // MB
    // The steps seen from outside (ms from exec; -1: not seen): the splash mapped and gone, the main
    // window mapped, and the tree's processes with their CPU at the first picture.
    double splash_shown = -1, splash_gone = -1, main_shown = -1;
    std::vector<TreeProcess> tree;
    std::vector<std::pair<std::string, double>> idle_pss;  // MB per process once idle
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
    WindowRun seen;
    const auto ms = [&] { return seconds_since(start) * 1e3; };
    // A start that grows with the player's lists may take long; a start that never draws ends here.
    while (seconds_since(start) < 180) {
        const Screen screen = look(d);
        if (screen.small_window && seen.splash_shown < 0) seen.splash_shown = ms();
        if (!screen.small_window && seen.splash_shown >= 0 && seen.splash_gone < 0) seen.splash_gone = ms();
        if (screen.main_window && seen.main_shown < 0) seen.main_shown = ms();
        if (screen.picture) {
            seen.first_picture = seconds_since(start);
            seen.tree = tree_processes(pid);
            out = std::move(seen);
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
        out->idle_pss = pss_by_process(pid);
        for (const auto& [name, mb] : out->idle_pss) out->pss += mb;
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

// One line of a run's steps, for the account of where the start goes.
void print_steps(const char* who, const WindowRun& r) {
    std::string line = fmt::format("  {}: first picture {:.0f} ms", who, r.first_picture * 1e3);
    if (r.splash_shown >= 0) line += fmt::format(", splash mapped {:.0f}", r.splash_shown);
    if (r.splash_gone >= 0) line += fmt::format(", splash gone {:.0f}", r.splash_gone);
    if (r.main_shown >= 0) line += fmt::format(", main window mapped {:.0f}", r.main_shown);
    line += "; processes (started ms, CPU ms at the picture):";
    for (const auto& p : r.tree)
        if (p.name != "unshare") line += fmt::format(" {} {:.0f}/{:.0f}", p.name, p.started_ms, p.cpu_ms);
    if (!r.idle_pss.empty()) line += "; PSS once idle (MB):";
    for (const auto& [name, mb] : r.idle_pss)
        if (name != "unshare") line += fmt::format(" {} {:.0f}", name, mb);
    std::printf("%s\n", line.c_str());
}

// A data folder holding `profiles` offline profiles in launcher.json and `servers` saved servers in
// servers.json, each with a name and a user name or address of its own.
void write_player_lists(const fs::path& data, int profiles, int servers) {
    fs::create_directories(data);
    {
        std::ofstream out(data / "launcher.json");
        out << "{\n  \"profiles\": [";
        for (int i = 0; i < profiles; ++i)
            out << (i ? ",\n" : "\n")
                << fmt::format(
                       R"(    {{"name": "Profile {}", "server": "mc{}.example.net", "username": "Player{}", "online": false}})",
                       i, i, i);
        out << "\n  ],\n  \"last\": \"Profile 0\"\n}\n";
    }
    std::ofstream out(data / "servers.json");
    out << "{\n  \"entries\": [";
    for (int i = 0; i < servers; ++i)
        out << (i ? ",\n" : "\n")
            << fmt::format(R"(    {{"name": "Server {}", "address": "127.0.{}.{}:25565"}})", i, 1 + i / 250,
                           1 + i % 250);
    out << "\n  ]\n}\n";
}

// How many profiles the launcher itself reads from a data folder: its console `list`, one line each.
int profiles_listed(const std::string& launcher, const std::vector<std::string>& env) {
    const fs::path out = fs::temp_directory_path() / fmt::format("mv-bench-window-list-{}", getpid());
    run_process({launcher, "list"}, out, {}, env);
    std::ifstream in(out);
    int lines = 0;
    for (std::string line; std::getline(in, line);) lines += line.find("Player") != std::string::npos;
    fs::remove(out);
    return lines;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args;
    bool steps = false, growth = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--steps") steps = true;
        else if (a == "--no-growth") growth = false;
        else args.push_back(a);
    }
    if (args.empty()) {
        std::fprintf(stderr,
                     "usage: mv-bench-window [--steps] [--no-growth] <MarvoltLauncher> [work folder] [rounds] "
                     "[idle seconds] [growth rounds]\n");
        return 2;
    }
    const std::string launcher = fs::absolute(args[0]).string();
    const fs::path work = args.size() > 1 ? fs::path(args[1]) : fs::temp_directory_path() / "mv-bench-window";
    const int rounds = args.size() > 2 ? std::stoi(args[2]) : 7;
    const double idle = args.size() > 3 ? std::stod(args[3]) : 8;
    const int growth_rounds = args.size() > 4 ? std::stoi(args[4]) : 5;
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

    // Both sides paint by the launcher's rule for this machine, which the bare window takes from the
    // same code; the row says which way that was.
    const bool plain = mv::webview::paint_without_compositing();
    const std::string painting =
        plain ? "both paint without compositing (no GPU render node)" : "both with WebKit's compositing choice (GPU)";
    const std::string how_pair = fmt::format(
        "whole processes, exec to first picture under Xvfb, each in `unshare -n`, alternating, median of {}; {}; "
        "both 1180×720; launcher on an empty data folder; {}",
        rounds, painting, cores_note());

    std::vector<double> ours_start, bare_start, ours_pss, bare_pss;
    std::vector<WindowRun> ours_runs, bare_runs;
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
        if (steps) {
            print_steps("launcher", *a);
            print_steps("bare window", *b);
        }
        std::fflush(stdout);
        ours_start.push_back(a->first_picture);
        bare_start.push_back(b->first_picture);
        ours_pss.push_back(a->pss);
        bare_pss.push_back(b->pss);
    }

    // Start with growing lists: the same launcher on data folders of 10, 1,000 and 10,000 offline profiles
    // (with 10 servers) and of 10, 1,000 and 10,000 saved servers (with 10 profiles), in turn each round.
    struct Lists {
        int profiles, servers;
        std::vector<double> starts;
    };
    std::vector<Lists> sizes;
    if (growth && !ours_start.empty()) {
        sizes = {{10, 10, {}}, {1000, 10, {}}, {10000, 10, {}}, {10, 1000, {}}, {10, 10000, {}}};
        for (auto& size : sizes) {
            const fs::path folder = work / fmt::format("lists-{}-{}", size.profiles, size.servers);
            write_player_lists(folder / "data", size.profiles, size.servers);
        }
        for (int round = -1; round < growth_rounds; ++round) {
            for (auto& size : sizes) {
                const fs::path folder = work / fmt::format("lists-{}-{}", size.profiles, size.servers);
                std::vector<std::string> lists_env = launcher_env;
                for (auto& e : lists_env) {
                    if (e.starts_with("MARVOLT_HOME=")) e = "MARVOLT_HOME=" + (folder / "home").string();
                    if (e.starts_with("MARVOLT_DATA_DIR=")) e = "MARVOLT_DATA_DIR=" + (folder / "data").string();
                }
                if (round < 0) {  // the warm-up round also checks that the launcher reads every profile
                    const int listed = profiles_listed(launcher, lists_env);
                    if (listed != size.profiles) {
                        std::fprintf(stderr, "the launcher lists %d of the %d profiles\n", listed, size.profiles);
                        return 1;
                    }
                }
                auto r = run_window(d, {launcher}, lists_env, 0.2);
                if (!r) {
                    std::fprintf(stderr, "the launcher with %d profiles and %d servers showed no main window\n",
                                 size.profiles, size.servers);
                    sizes.clear();
                    break;
                }
                if (round < 0) continue;
                std::printf("lists round %d: %d profiles, %d servers: %.0f ms\n", round + 1, size.profiles,
                            size.servers, r->first_picture * 1e3);
                if (steps) print_steps("launcher", *r);
                std::fflush(stdout);
                size.starts.push_back(r->first_picture);
            }
            if (sizes.empty()) break;
        }
    }

    XCloseDisplay(d);
    if (xvfb > 0) {
        kill(xvfb, SIGTERM);
        waitpid(xvfb, nullptr, 0);
    }
    if (ours_start.empty()) return 1;
    const double s1 = median(ours_start), s2 = median(bare_start), m1 = median(ours_pss), m2 = median(bare_pss);
    report("windowed start, exec → first picture of the main window", "× bare WebKitGTK window", s1 / s2, 1.3,
           fmt::format("{:.0f} ms vs {:.0f} ms", s1 * 1e3, s2 * 1e3), how_pair);
    report("memory, whole process tree (PSS) once idle", "× bare WebKitGTK window", m1 / m2, 1.15,
           fmt::format("{:.0f} MB vs {:.0f} MB", m1, m2),
           fmt::format("{}, {:.0f} s after the first picture", how_pair, idle));
    if (!sizes.empty() && !sizes[0].starts.empty()) {
        // The lists may cost the start time in proportion to their length, at most what drawing a page of
        // 1,000 entries may cost (100 ms): 1.1 × the start with 10 entries at 1,000, 2 × at 10,000.
        const double base = median(sizes[0].starts);
        for (std::size_t i = 1; i < sizes.size(); ++i) {
            const auto& size = sizes[i];
            const bool profiles = size.profiles > size.servers;
            const int n = profiles ? size.profiles : size.servers;
            const double t = median(size.starts);
            report(fmt::format("windowed start with {} {}", n == 1000 ? "1,000" : "10,000",
                               profiles ? "offline profiles (launcher.json)" : "saved servers (servers.json)"),
                   "× the start with 10", t / base, n == 1000 ? 1.1 : 2.0,
                   fmt::format("{:.0f} ms vs {:.0f} ms", t * 1e3, base * 1e3),
                   fmt::format(
                       "the launcher alone, exec to first picture under Xvfb in `unshare -n` (every ping "
                       "fails at once), sizes in turn, median of {}; the other list at 10; {}; on {} of {} cores ({})",
                       size.starts.size(), plain ? "without compositing" : "WebKit's compositing",
                       allowed_cpus().size(), online_cpus(), cpu_list(allowed_cpus())));
        }
    }
    fs::remove_all(work);
    return 0;
}

// The servers page as a player meets it: the real launcher (its window under Xvfb, painting as it paints
// there, the page talking to the native side through the bridge) with 10, 1,000 and 10,000 saved
// servers, each a loopback status server that answers at once (mv::fakes::StatusServers, whose answers
// all differ, so every pass changes every card). The launcher's scripted screenshot mode runs the timing
// in the page; the page reports its times by asking the content service, a fake on loopback here, for an
// image whose address carries them. Timed: drawing the page (the frame's switch to it until its layout
// is done), every card in the page, and a whole ping pass (from its start until its last answer is shown).
// Usage: mv-bench-servers-window <MarvoltLauncher> [work folder] [sizes ...]
// Prints RESULT lines for scripts/bench.

#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <map>
#include <thread>

#include "bench.hpp"
#include "mv/fakes/server.hpp"
#include "mv/fakes/status_servers.hpp"

using namespace mv::bench;
using namespace std::chrono_literals;

namespace {

// Fewer at 10,000 servers, where the page's part must end within the screenshot mode's 180-second wait.
int draws_at(int n) { return n >= 10000 ? 3 : 9; }
int passes_at(int n) { return n >= 10000 ? 3 : 5; }
// Drawing: under 100 ms at any size; every card in: no faster growth than the list; a pass: 1,000
// servers within a second.
constexpr double kDrawGoalMs = 100;
constexpr double kAllGoalUs = 500;
constexpr double kPassGoalUs = 1000;

// The page's part, run by a "js" step. Steps end at commas, so it has none. It draws the page `draws`
// times from the play page, then makes `passes` passes, and sends the times joined by "~".
std::string page_script(const std::string& report_url, int draws, int passes) {
    return fmt::format(
        "(async function(){{var m=await import('./pages/servers.js');var tick=function(){{return new "
        "Promise(function(r){{setTimeout(r)}})}};var draw=[];var all=[];var pass=[];"
        "for(var i=0;i<{};i++){{window.__mv.go('play');await tick();var t=performance.now();"
        "window.__mv.go('servers');void document.body.offsetHeight;draw.push(performance.now()-t);"
        "while(!document.querySelector('.server-block:last-child .server-card'))await tick();"
        "void document.body.offsetHeight;all.push(performance.now()-t);}}"
        "for(var k=0;k<{};k++){{await tick();t=performance.now();await m.pingServers();"
        "void document.body.offsetHeight;pass.push(performance.now()-t);}}"
        "var online=document.querySelectorAll('.status-dot.is-online').length;"
        "var q={{}};q.cmd='content_image';q.args={{}};q.args.url='{}?draw='+draw.join('~')+'&all='+all.join('~')"
        "+'&pass='+pass.join('~')+'&online='+online;"
        "await window.webkit.messageHandlers.mv.postMessage(q).catch(function(){{}});window.__benchDone=1;}})()",
        draws, passes, report_url);
}

std::vector<double> numbers(const std::string& joined) {
    std::vector<double> out;
    std::size_t at = 0;
    while (at <= joined.size()) {
        const auto end = joined.find('~', at);
        const std::string part = joined.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!part.empty()) out.push_back(std::stod(part));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

struct Figures {
    double draw = 0, all = 0, pass = 0;
    int online = 0;
};

std::optional<Figures> measure(const std::string& launcher, const fs::path& work, const std::string& display, int n) {
    mv::fakes::StatusServers servers(static_cast<std::size_t>(n), "Hello from loopback");
    mv::fakes::FakeServer content;
    const fs::path root = work / fmt::format("servers-{}", n);
    fs::remove_all(root);
    for (const char* dir : {"data", "home", "config", "cache", "share", "run"}) fs::create_directories(root / dir);
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    {
        std::ofstream list(root / "data" / "servers.json");
        list << "{\"entries\": [";
        for (int i = 0; i < n; ++i)
            list << (i ? ",\n" : "\n")
                 << fmt::format(R"(  {{"name": "Server {}", "address": "{}"}})", i + 1, servers.addresses()[i]);
        list << "\n]}\n";
    }
    const std::string script = fmt::format(
        "main,nav:servers,until:document.querySelectorAll('.status-dot.is-online').length==={},js:{},"
        "until:window.__benchDone,exit",
        n, page_script(content.url("/report"), draws_at(n), passes_at(n)));
    const std::string closed = "http://127.0.0.1:" + std::to_string(mv::fakes::closed_port());
    std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                    "DISPLAY=" + display,
                                    "HOME=" + (root / "home").string(),
                                    "XDG_CONFIG_HOME=" + (root / "config").string(),
                                    "XDG_CACHE_HOME=" + (root / "cache").string(),
                                    "XDG_DATA_HOME=" + (root / "share").string(),
                                    "XDG_RUNTIME_DIR=" + (root / "run").string(),
                                    "LANG=C.UTF-8",
                                    "NO_AT_BRIDGE=1",
                                    "MARVOLT_HOME=" + (root / "home" / ".marvolt").string(),
                                    "MARVOLT_DATA_DIR=" + (root / "data").string(),
                                    "MARVOLT_NO_UPDATE=1",
                                    "MARVOLT_DISCORD_CLIENT_ID=",
                                    "MARVOLT_CONTENT_BASE=" + content.base(),
                                    "MARVOLT_UI_SCREENSHOT=" + (root / "pictures").string(),
                                    "MARVOLT_UI_SCRIPT=" + script};
    // Every other outside service at a loopback port with nothing behind it.
    for (const char* service : {"MS_LIVE", "MS_LOGIN", "XBL_USER", "XBL_XSTS", "MC_SERVICES", "MC_SESSION",
                                "MOJANG_API", "MOJANG_META", "RESOURCES", "MOJANG_LAUNCHER", "MOJANG_LAUNCHERMETA",
                                "MOJANG_PISTON", "TEXTURES", "FRIENDS", "HOSTING", "UPDATE"})
        env.push_back(fmt::format("MARVOLT_{}_BASE={}", service, closed));
    const ProcessRun run = run_process({launcher}, root / "stdout", {}, env);
    const auto reports = content.requests("GET", "/report");
    if (!run.ok() || reports.size() != 1) {
        std::fprintf(stderr, "%d servers: the launcher ended with status %d and %zu reports; see %s\n", n, run.status,
                     reports.size(), (root / "data" / "logs" / "launcher.log").c_str());
        return std::nullopt;
    }
    const auto& r = reports[0];
    Figures f;
    f.draw = median(numbers(r.param("draw").value_or("")));
    f.all = median(numbers(r.param("all").value_or("")));
    f.pass = median(numbers(r.param("pass").value_or("")));
    f.online = std::stoi(r.param("online").value_or("0"));
    fs::remove_all(root);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: mv-bench-servers-window <MarvoltLauncher> [work folder] [sizes ...]\n");
        return 2;
    }
    const std::string launcher = fs::absolute(argv[1]).string();
    const fs::path work = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "mv-bench-servers-window";
    std::vector<int> sizes;
    for (int i = 3; i < argc; ++i) sizes.push_back(std::stoi(argv[i]));
    if (sizes.empty()) sizes = {10, 1000, 10000};
    // A listener per server, and the connections of a pass on top.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    fs::create_directories(work);

    int display_number = 130;
    while (display_number < 200 && fs::exists(fmt::format("/tmp/.X11-unix/X{}", display_number))) ++display_number;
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
    // Xvfb is ready once its socket is there.
    const fs::path socket = fmt::format("/tmp/.X11-unix/X{}", display_number);
    bool ready = false;
    for (int i = 0; i < 500 && !ready && xvfb > 0; ++i) {
        std::this_thread::sleep_for(10ms);
        ready = fs::exists(socket);
    }
    if (!ready) {
        std::fprintf(stderr, "Xvfb did not start on %s\n", display.c_str());
        if (xvfb > 0) kill(xvfb, SIGTERM);
        return 1;
    }

    int failed = 0;
    for (int n : sizes) {
        auto f = measure(launcher, work, display, n);
        if (!f || f->online != n) {
            if (f) std::fprintf(stderr, "%d servers: %d cards show a server online\n", n, f->online);
            ++failed;
            continue;
        }
        const std::string count = n == 10 ? "10" : n == 1000 ? "1,000" : n == 10000 ? "10,000" : std::to_string(n);
        const std::string work_name = fmt::format("servers page in the window, {} saved servers", count);
        const std::string how = fmt::format(
            "the real launcher in its window under Xvfb (WebKitGTK without compositing, as it paints there), "
            "the page's commands through the bridge to the native ping loop, {} loopback status servers "
            "answering at once, every answer a change; medians of {} drawings and {} passes; {}",
            count, draws_at(n), passes_at(n), cores_note());
        std::printf("%s servers: drawing %.1f ms, every card in %.1f ms, ping pass %.1f ms\n", count.c_str(), f->draw,
                    f->all, f->pass);
        report(work_name, "drawing the page, ms", f->draw, kDrawGoalMs, "frame switch to layout done", how);
        report(work_name, "every card in the page, µs per server", f->all * 1000 / n, kAllGoalUs,
               fmt::format("{:.1f} ms from the frame switch, the later cards put in by short tasks", f->all), how);
        report(work_name, "ping pass, µs per server", f->pass * 1000 / n, kPassGoalUs,
               fmt::format("{:.1f} ms for all {} answers, 4 at a time, each shown", f->pass, count), how);
        std::fflush(stdout);
    }
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    return failed ? 1 : 0;
}

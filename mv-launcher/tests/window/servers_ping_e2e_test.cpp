// The real launcher on this test's virtual display with a few hundred saved servers, each a status server
// on loopback that answers at once. Its scripted screenshot mode times ping passes in the real page, with
// the servers page shown and with another page shown (where no card changes), and the page reports the
// times by asking the content service, a fake here, for an image whose address carries them.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "mv/fakes/server.hpp"
#include "mv/fakes/status_servers.hpp"
#include "window/launcher_process.hpp"

extern char** environ;

// Named, not anonymous: the window tests are built as one unit, and their helpers would meet.
namespace servers_ping_e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kServers = 300;

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the launcher's screenshot mode with `script` on a data folder of its own under `root`; its exit
// code, or -1 when it had to be stopped.
int run_launcher(const fs::path& root, const std::string& content_base, const std::string& script) {
    for (const char* dir : {"home", "config", "cache", "share", "runtime"}) fs::create_directories(root / dir);
    fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    const std::string closed = "http://127.0.0.1:" + std::to_string(mv::fakes::closed_port());
    std::map<std::string, std::string> env = {
        {"PATH", "/usr/bin:/bin"},
        {"HOME", (root / "home").string()},
        {"XDG_CONFIG_HOME", (root / "config").string()},
        {"XDG_CACHE_HOME", (root / "cache").string()},
        {"XDG_DATA_HOME", (root / "share").string()},
        {"XDG_RUNTIME_DIR", (root / "runtime").string()},
        {"MARVOLT_HOME", (root / "home" / ".marvolt").string()},
        {"MARVOLT_DATA_DIR", (root / "data").string()},
        {"MARVOLT_NO_UPDATE", "1"},
        {"MARVOLT_DISCORD_CLIENT_ID", ""},
        {"MARVOLT_CONTENT_BASE", content_base},
        {"MARVOLT_FRIENDS_BASE", closed},
        {"MARVOLT_HOSTING_BASE", closed},
        {"http_proxy", closed},
        {"https_proxy", closed},
        {"no_proxy", "127.0.0.1"},
        {"LANG", "C.UTF-8"},
        {"MARVOLT_UI_SCREENSHOT", (root / "pictures").string()},
        {"MARVOLT_UI_SCRIPT", script},
    };
    for (const char* name : {"DISPLAY", "XAUTHORITY", "ASAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* value = std::getenv(name)) env[name] = value;
    return launcher_process::run(env, (root / "stdout").string(), 300s);
}

// The page's part of the script (a step ends at a comma, so the script has none): three rounds of a
// pass with the play page shown and a pass with the servers page shown, then the quickest of each and
// how many cards show a server online, sent as the query of an image address.
std::string measure_script(const std::string& content_base) {
    return "(async function(){var m=await import('./pages/servers.js');var floor=1e9;var shown=1e9;"
           "var tick=function(){return new Promise(function(r){setTimeout(r)})};"
           "for(var k=0;k<3;k++){window.__mv.go('play');await tick();var t=performance.now();"
           "await m.pingServers();var d=performance.now()-t;if(d<floor)floor=d;"
           "window.__mv.go('servers');await tick();t=performance.now();await m.pingServers();"
           "d=performance.now()-t;if(d<shown)shown=d;}"
           "var online=document.querySelectorAll('.status-dot.is-online').length;"
           "var q={};q.cmd='content_image';q.args={};q.args.url='" +
           content_base +
           "/report?floor='+Math.round(floor)+'&shown='+Math.round(shown)+'&online='+online;"
           "await window.webkit.messageHandlers.mv.postMessage(q).catch(function(){});"
           "window.__pingReport=1;})()";
}

}  // namespace servers_ping_e2e

using servers_ping_e2e::kServers;
using servers_ping_e2e::measure_script;
using servers_ping_e2e::run_launcher;

// Shown one by one, every few answers of a pass waited on a repaint of the whole page: a pass over the
// list cost ten and more times the same pass with the page hidden. Now the cards cost a few showings
// per pass.
TEST(ServersPingE2e, APassWithThePageShownCostsLittleMoreThanThePingsThemselves) {
    mv::fakes::StatusServers servers(kServers, "Hello from loopback");
    mv::fakes::FakeServer content;
    char tmpl[] = "/tmp/mv-e2e-pings-XXXXXX";
    const std::filesystem::path root = ::mkdtemp(tmpl);
    std::filesystem::create_directories(root / "data");
    {
        std::ofstream list(root / "data" / "servers.json");
        list << "{\"entries\": [";
        for (int i = 0; i < kServers; ++i)
            list << (i ? ",\n" : "\n")
                 << fmt::format(R"(  {{"name": "Server {}", "address": "{}"}})", i + 1, servers.addresses()[i]);
        list << "\n]}\n";
    }
    const std::string measure = measure_script(content.base());
    ASSERT_EQ(measure.find(','), std::string::npos) << measure;
    const std::string script = fmt::format(
        "main,nav:servers,until:document.querySelectorAll('.status-dot.is-online').length==={},js:{},"
        "until:window.__pingReport,exit",
        kServers, measure);
    const int code = run_launcher(root, content.base(), script);
    const std::string log = servers_ping_e2e::read_text(root / "data" / "logs" / "launcher.log");
    ASSERT_EQ(code, 0) << log << servers_ping_e2e::read_text(root / "stdout");
    const auto reports = content.requests("GET", "/report");
    ASSERT_EQ(reports.size(), 1u) << log;
    const auto number = [&](std::string_view name) { return std::stod(reports[0].param(name).value_or("-1")); };
    const double floor = number("floor"), shown = number("shown");
    EXPECT_EQ(number("online"), kServers);
    EXPECT_GE(servers.answered(), static_cast<std::size_t>(7 * kServers));
    // Generous: the pass with the page shown read about twice the hidden one here, and ten times and more
    // while each answer was shown on its own.
    EXPECT_LT(shown, 6 * floor) << "a pass over " << kServers << " servers took " << shown
                                << " ms with the servers page shown and " << floor << " ms without";
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

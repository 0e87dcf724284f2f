// The real launcher on this test's virtual display with a few hundred saved servers, each a status server
// on loopback that answers at once. Its scripted screenshot mode runs ping passes in the real page, with
// the servers page shown and with another page shown, and the page reports what its cards show by asking
// the content service, a fake here, for an image whose address carries it. How quickly a pass goes is the
// benchmark's (bench/servers_window); here only what holds however busy the machine is.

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
// pass with the play page shown and a pass with the servers page shown; then, once the page's showing
// interval has run out, so that the cards show every answer stored, the largest players count they show
// (each answer of the status servers counts one more), and one more pass with the page shown. Sent as the
// query of an image address: how many passes ended, how many cards there are, how many show their server
// online with its message, and how many show an answer of that last pass as soon as it ends.
std::string report_script(const std::string& content_base) {
    return "(async function(){var m=await import('./pages/servers.js');var ended=0;"
           "var tick=function(){return new Promise(function(r){setTimeout(r)})};"
           "var cards=function(){return Array.from(document.querySelectorAll('.server-card'))};"
           "var players=function(c){var x=/(\\d+) \\/ 1000000 players/.exec(c.textContent);return x?Number(x[1]):-1};"
           "for(var k=0;k<3;k++){window.__mv.go('play');await tick();await m.pingServers();ended++;"
           "window.__mv.go('servers');await tick();await m.pingServers();ended++;}"
           "var since=performance.now();while(performance.now()-since<500)await tick();"
           "var before=0;cards().forEach(function(c){if(players(c)>before)before=players(c)});"
           "await m.pingServers();ended++;"
           "var all=cards();var online=document.querySelectorAll('.status-dot.is-online').length;"
           "var told=all.filter(function(c){return c.textContent.indexOf('Hello from loopback')>=0}).length;"
           "var latest=all.filter(function(c){return players(c)>before}).length;"
           "var q={};q.cmd='content_image';q.args={};q.args.url='" +
           content_base +
           "/report?ended='+ended+'&cards='+all.length+'&online='+online+'&told='+told+'&latest='+latest;"
           "await window.webkit.messageHandlers.mv.postMessage(q).catch(function(){});"
           "window.__pingReport=1;})()";
}

}  // namespace servers_ping_e2e

using servers_ping_e2e::kServers;
using servers_ping_e2e::report_script;
using servers_ping_e2e::run_launcher;

// Passes with the page shown and hidden end, and the cards end with what the last one answered: the
// cards show answers at most every so often, and what a pass answers after the last showing goes in
// when the pass ends.
TEST(ServersPingE2e, PassesWithThePageShownOrHiddenEndWithEveryCardShowingItsLatestAnswer) {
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
    const std::string report = report_script(content.base());
    ASSERT_EQ(report.find(','), std::string::npos) << report;
    const std::string script = fmt::format(
        "main,nav:servers,until:document.querySelectorAll('.status-dot.is-online').length==={},js:{},"
        "until:window.__pingReport,exit",
        kServers, report);
    const int code = run_launcher(root, content.base(), script);
    const std::string log = servers_ping_e2e::read_text(root / "data" / "logs" / "launcher.log");
    ASSERT_EQ(code, 0) << log << servers_ping_e2e::read_text(root / "stdout");
    const auto reports = content.requests("GET", "/report");
    ASSERT_EQ(reports.size(), 1u) << log;
    const auto number = [&](std::string_view name) { return std::stoi(reports[0].param(name).value_or("-1")); };
    EXPECT_EQ(number("ended"), 7);
    EXPECT_EQ(number("cards"), kServers);
    EXPECT_EQ(number("online"), kServers);
    EXPECT_EQ(number("told"), kServers) << "cards without their server's message";
    EXPECT_EQ(number("latest"), kServers) << "cards left with an answer older than the last pass's";
    // The seven passes of the script asked every server, besides the passes of the start and of each
    // opening of the page, which a newer pass may stop.
    EXPECT_GE(servers.answered(), static_cast<std::size_t>(7 * kServers));
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

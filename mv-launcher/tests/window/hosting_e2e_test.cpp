// The real launcher, started as a player starts it, on this test's virtual display, with its hosting
// base and the sign-in services pointed at fakes on loopback. Its scripted screenshot mode clicks through
// the hosting page while the fake dashboard signs in by itself in the real hosting window; a second run
// on the same data folder connects with the sign-in kept in the shared web-view profile. The pictures of
// the page's states stay in build/e2e-hosting/. What may stand in that profile from before the data folder
// was the player's alone is looked at before the engine gets it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "mv/fakes/other_users.hpp"
#include "login/login_fixture.hpp"
#include "mv/auth/account_file.hpp"
#include "mv/fakes/hosting_service.hpp"
#include "mv/platform/data_protection.hpp"
#include "window/launcher_process.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mv::fakes::FakeMicrosoftSignIn;

constexpr std::string_view kApi = "/dashboard/api/launcher/v1";
constexpr std::string_view kClientId = "16851121210d3779";

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One player's machine: home, configuration and data folders of its own, and the fakes.
class PlayerMachine {
public:
    mv::fakes::FakeHostingService hosting;
    mv::launcher::testing::SignInServices auth;
    fs::path root;
    std::map<std::string, std::string> env;

    PlayerMachine() {
        char tmpl[] = "/tmp/mv-e2e-hosting-XXXXXX";
        root = ::mkdtemp(tmpl);
        for (const char* dir : {"home", "config", "cache", "share", "runtime", "data"})
            fs::create_directories(root / dir);
        fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        const std::string closed = "http://127.0.0.1:" + std::to_string(mv::fakes::closed_port());
        env = {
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
            {"MARVOLT_HOSTING_BASE", hosting.base()},
            {"MARVOLT_MS_LIVE_BASE", auth.microsoft.base()},
            {"MARVOLT_XBL_USER_BASE", auth.user.base()},
            {"MARVOLT_XBL_XSTS_BASE", auth.xsts.base()},
            {"MARVOLT_MC_SERVICES_BASE", auth.mc.base()},
            {"MARVOLT_FRIENDS_BASE", closed},
            {"MARVOLT_CONTENT_BASE", closed},
            // Anything else that would leave the machine goes to a port where nothing listens.
            {"http_proxy", closed},
            {"https_proxy", closed},
            {"no_proxy", "127.0.0.1"},
            {"LANG", "C.UTF-8"},
        };
        for (const char* name : {"DISPLAY", "XAUTHORITY", "ASAN_OPTIONS", "UBSAN_OPTIONS"})
            if (const char* value = std::getenv(name)) env[name] = value;
    }
    ~PlayerMachine() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    fs::path data() const { return root / "data"; }

    std::shared_ptr<mv::platform::DataProtector> protector() const {
        auto key =
            mv::platform::default_protection_key_file([this](std::string_view name) -> std::optional<std::string> {
                auto it = env.find(std::string(name));
                if (it == env.end()) return std::nullopt;
                return it->second;
            });
        return std::make_shared<mv::platform::UserKeyProtector>(key.value());
    }

    // Runs the launcher's screenshot mode with `script`, pictures into `pictures`; its exit code, or -1
    // when it had to be stopped.
    int run(const std::string& script, const fs::path& pictures) {
        auto with = env;
        with["MARVOLT_UI_SCREENSHOT"] = pictures.string();
        with["MARVOLT_UI_SCRIPT"] = script;
        return launcher_process::run(with, (root / "stdout").string(), 240s);
    }

    std::string log() const { return read_text(data() / "logs" / "launcher.log"); }
    std::string output() const { return read_text(root / "stdout"); }
};

std::size_t count(const mv::fakes::FakeServer& server, std::string_view method, std::string_view path) {
    return server.requests(method, path).size();
}

}  // namespace

TEST(HostingE2e, SignInInTheRealWindowThenTheServersAFailedActionAndTheNextRun) {
    PlayerMachine m;
    m.hosting.auto_sign_in(true);
    m.auth.script_chain();
    m.auth.microsoft.refresh("refresh-1", {FakeMicrosoftSignIn::token("ms-access", "refresh-2")});
    auto protector = m.protector();
    ASSERT_TRUE(mv::auth::save_auth_file(mv::auth::auth_file_path(m.data()),
                                         mv::auth::StoredAccount{std::string(kClientId), "refresh-1", "Steve", "u-1"},
                                         *protector));
    const fs::path pictures = MV_E2E_OUT;
    fs::remove_all(pictures);

    // The page warms up without a dashboard sign-in: the hosting window is made hidden, the page shows
    // the sign-in button. Pressing it shows the window, where the fake's form signs in by itself; the
    // page's sign-in poll then connects and lists the servers. "Restart" of a stopped server is refused.
    const std::string first =
        "main,nav:hosting,until:!document.querySelector('.hosting-controls .btn-primary').hidden,"
        "shot:hosting-signed-out,"
        "click:.hosting-controls .btn-primary,until:document.querySelector('.hosting-server'),shot:hosting-servers,"
        "click:.hosting-server:nth-child(2) button,"
        "until:Array.from(document.querySelectorAll('.hosting-body button')).some(function (b) "
        "{ return b.textContent === 'Restart' }),"
        "js:Array.from(document.querySelectorAll('.hosting-body button')).find(function (b) "
        "{ return b.textContent === 'Restart' }).click(),"
        "until:document.querySelector('.status-line.is-error'),shot:hosting-failed-action,"
        // Leaving the page and coming back shows the servers again, not the start-up's sign-in prompt.
        "nav:play,wait:500,nav:hosting,until:document.querySelector('.hosting-server'),shot:hosting-return,exit";
    ASSERT_EQ(m.run(first, pictures), 0) << m.log() << m.output();
    for (const char* name :
         {"hosting-signed-out.png", "hosting-servers.png", "hosting-failed-action.png", "hosting-return.png"})
        EXPECT_GT(fs::file_size(pictures / name), 1000u) << name;
    EXPECT_EQ(m.log().find("PANIC"), std::string::npos) << m.log();

    // The form was posted in the real window and left an HttpOnly cookie that reached the exchange.
    const mv::fakes::FakeServer& site = m.hosting.server();
    EXPECT_EQ(count(site, "POST", "/dashboard/login"), 1u);
    ASSERT_EQ(m.hosting.issued_cookies().size(), 1u);
    const std::string cookie = "orbenna_session=" + m.hosting.issued_cookies()[0];
    const auto sessions = site.requests("POST", std::string(kApi) + "/session");
    // One exchange after the sign-in, and one when the page is shown again (a mount with nothing kept
    // connects), both with the cookie of the sign-in.
    ASSERT_EQ(sessions.size(), 2u);
    for (const auto& exchange : sessions) {
        EXPECT_EQ(exchange.header("Cookie"), cookie);
        EXPECT_EQ(exchange.body, R"({"minecraftAccessToken":"mc-access"})");
    }
    const auto lists = site.requests("GET", std::string(kApi) + "/servers");
    ASSERT_GE(lists.size(), 2u);
    EXPECT_EQ(lists.back().header("Authorization"), "Bearer " + m.hosting.issued_tokens().at(1));
    EXPECT_EQ(count(site, "GET", std::string(kApi) + "/servers/srv-creative"), 1u);
    const auto power = site.requests("POST", std::string(kApi) + "/servers/srv-creative/power");
    ASSERT_EQ(power.size(), 1u);
    EXPECT_EQ(power[0].body, R"({"action":"restart"})");
    EXPECT_EQ(m.hosting.server_status("srv-creative"), "STOPPED");
    m.auth.expect_no_problems();

    // The next run: nobody signs in, the cookie comes from the profile kept on disk, through a window the
    // connect makes hidden.
    m.auth.microsoft.refresh("refresh-2", {FakeMicrosoftSignIn::token("ms-access", "refresh-3")});
    ASSERT_EQ(
        m.run("main,nav:hosting,until:document.querySelector('.hosting-server'),shot:hosting-next-run,exit", pictures),
        0)
        << m.log() << m.output();
    EXPECT_EQ(count(site, "POST", "/dashboard/login"), 1u);
    const auto again = site.requests("POST", std::string(kApi) + "/session");
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[2].header("Cookie"), cookie);
    EXPECT_EQ(site.requests("GET", std::string(kApi) + "/servers").back().header("Authorization"),
              "Bearer " + m.hosting.issued_tokens().at(2));
    // Each exchange renewed the Microsoft sign-in and kept the new refresh token.
    const auto account = mv::auth::load_auth_file(mv::auth::auth_file_path(m.data()), *protector);
    ASSERT_TRUE(account);
    EXPECT_EQ(account->refresh_token, "refresh-3");
    m.auth.expect_no_problems();
}

// The engine opens the profile's files itself and follows what stands at their names: a link at the cookie
// store once carried the dashboard's HttpOnly session cookie into a file outside, and a file of another
// user there stayed theirs to read. The profile is made anew instead, only for the player, and the
// sign-in still lands in a cookie store of the player's inside it; the log says what was found where.
namespace {

// The data folder and the profile already the player's alone, as after an earlier start: what the web view
// itself finds in the profile is what the row is about, not what the start's once-over of an open cache takes.
void closed_already(const fs::path& cookies) {
    fs::path folder = cookies.parent_path();
    for (int depth = 0; depth < 4; ++depth, folder = folder.parent_path()) ::chmod(folder.c_str(), 0700);
}

}  // namespace

TEST(HostingE2e, TheSignInIsKeptOnlyInAProfileOfThePlayersAlone) {
    using mv::fakes::kOtherUser;
    const struct {
        const char* name;
        void (*plant)(const fs::path& cookies, const fs::path& outside);
        // The log line that says what was found where, {0} the profile and {1} the cookie store: a link of the
        // player's own has the profile made anew; another user's file goes already with the start's once-over
        // of the cache folder it closes.
        const char* says;
        bool needs_root;  // to give the file to another user
    } rows[] = {
        {"a link to an empty file outside",
         [](const fs::path& cookies, const fs::path& outside) {
             std::ofstream{outside};
             fs::create_symlink(outside, cookies);
             closed_already(cookies);
         },
         "the web view's profile {0} held a link {1}; removed it and made it anew", false},
        {"a link to a missing file outside",
         [](const fs::path& cookies, const fs::path& outside) {
             fs::create_symlink(outside, cookies);
             closed_already(cookies);
         },
         "the web view's profile {0} held a link {1}; removed it and made it anew", false},
        {"another user's empty file open to all",
         [](const fs::path& cookies, const fs::path&) {
             std::ofstream{cookies};
             ASSERT_EQ(::chown(cookies.c_str(), kOtherUser, kOtherUser), 0);
             ASSERT_EQ(::chmod(cookies.c_str(), 0666), 0);
         },
         "removed {1}, a file of the user with uid 4242; it is fetched again when needed", true},
    };
    mv::fakes::RowsNeedingRoot root_rows;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (root_rows.pass_over(row.name, row.needs_root)) continue;
        PlayerMachine m;
        m.hosting.auto_sign_in(true);
        m.auth.script_chain();
        m.auth.microsoft.refresh("refresh-1", {FakeMicrosoftSignIn::token("ms-access", "refresh-2")});
        ASSERT_TRUE(mv::auth::save_auth_file(
            mv::auth::auth_file_path(m.data()),
            mv::auth::StoredAccount{std::string(kClientId), "refresh-1", "Steve", "u-1"}, *m.protector()));
        const fs::path profile = m.data() / "cache" / "webview";
        const fs::path cookies = profile / "data" / "cookies.sqlite";
        const fs::path outside = m.root / "outside" / "cookies.sqlite";
        fs::create_directories(cookies.parent_path());
        fs::create_directories(outside.parent_path());
        row.plant(cookies, outside);
        const bool outside_was_there = fs::exists(outside);

        const fs::path pictures = m.root / "pictures";
        const std::string script =
            "main,nav:hosting,until:!document.querySelector('.hosting-controls .btn-primary').hidden,"
            "click:.hosting-controls .btn-primary,"
            "until:document.querySelector('.hosting-server'),exit";
        ASSERT_EQ(m.run(script, pictures), 0) << m.log() << m.output();

        // The sign-in worked: its cookie reached the exchange.
        ASSERT_EQ(m.hosting.issued_cookies().size(), 1u);
        const std::string value = m.hosting.issued_cookies()[0];
        const auto sessions = m.hosting.server().requests("POST", std::string(kApi) + "/session");
        ASSERT_FALSE(sessions.empty());
        EXPECT_EQ(sessions.back().header("Cookie"), "orbenna_session=" + value);

        // A sign-in lost with the old profile leaves a trace: the log says what was found where.
        EXPECT_NE(m.log().find(fmt::format(fmt::runtime(row.says), profile.string(), cookies.string())),
                  std::string::npos)
            << m.log();
        if (outside_was_there) EXPECT_EQ(fs::file_size(outside), 0u) << "written through the link";
        else EXPECT_FALSE(fs::exists(fs::symlink_status(outside))) << "created through the link";
        struct stat st {};
        ASSERT_EQ(::lstat(profile.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        ASSERT_EQ(::lstat(cookies.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << "the cookie store is not a file of its own";
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_NE(read_text(cookies).find(value), std::string::npos) << "the sign-in is not kept in the profile";
    }
    if (root_rows.any_passed_over()) GTEST_SKIP() << root_rows.reason();
}

// What the window's Launch starts when another user could have chosen or changed it: the real program, run by a
// player who is not the test's user, on this test's virtual display, its page driven through the scripted
// screenshot mode. The console's side of each row is in tests/app (FolderSweep, ContentTrust).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mv/common/json.hpp"
#include "mv/fakes/server.hpp"
#include "mv/fakes/test_env.hpp"
#include "mv/platform/game_lock.hpp"
#include "support/player_process.hpp"
#include "x_windows.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using player_process::HeldWriter;
using player_process::kOther;
using player_process::kPlayer;
using player_process::make_folder;

bool present(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void make_file(const fs::path& path, uid_t owner, unsigned mode, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    player_process::chown_to(path, owner);
    ::chmod(path.c_str(), mode);
}

// The page's state, as the screenshot script's conditions read it.
constexpr const char* kBooted = "window.__mv && __mv.state.boot && !document.body.hasAttribute('data-booting')";
// The text of the page's error notice, "" while none shows.
constexpr const char* kErrorNotice = "((document.querySelector('.toast-error .toast-text') || {}).textContent || '')";
// The label of the play page's big button.
constexpr const char* kButtonLabel = "((document.querySelector('#play-area .launch-label') || {}).textContent || '')";

// launcher.json's one profile, chosen, whose game runs from the page; the window stays up while it runs.
std::string launcher_json(const fs::path& game_path = {}) {
    return "{" + (game_path.empty() ? std::string() : R"("game_path": ")" + game_path.string() + R"(", )") +
           R"("last": "Mine", "settings": {"minimize_on_launch": false}, )"
           R"("profiles": [["Mine", "127.0.0.1:25565", "Steve", false]]})";
}

// A script condition that holds once `text` (an expression) holds every one of `parts`. The script's steps are
// separated by commas, so no part may hold one.
std::string holds_all(const std::string& text, const std::vector<std::string>& parts) {
    std::string condition = "true";
    for (const auto& part : parts) {
        EXPECT_EQ(part.find(','), std::string::npos) << part;
        condition += " && " + text + ".includes(" + mv::to_compact_json(mv::Json(part)) + ")";
    }
    return condition;
}

// A player's machine with a display: the launcher's home folder at base/home (its data folder too), made by the
// row; what the player's game leaves at mark(), what the other user's program would leave at their_mark().
struct WindowPlayer {
    fs::path base;
    fs::path home;
    std::map<std::string, std::string> env;

    WindowPlayer() {
        char name[] = "/tmp/mv-launch-window-XXXXXX";
        base = ::mkdtemp(name);
        make_folder(base, kPlayer, 0755);
        make_folder(base / "user", kPlayer, 0700);
        make_folder(base / "marks", kPlayer, 0700);
        make_folder(base / "pictures", kPlayer, 0700);
        home = base / "home";
        env = player_process::player_env(base, home, {"DISPLAY"});
        env["XDG_CACHE_HOME"] = (base / "user" / "cache").string();
        // The page's news, friends and hosting, and anything else it asks the network for, meet a closed port.
        const std::string closed = "http://127.0.0.1:" + std::to_string(mv::fakes::closed_port());
        for (const char* name :
             {"MARVOLT_CONTENT_BASE", "MARVOLT_FRIENDS_BASE", "MARVOLT_HOSTING_BASE", "http_proxy", "https_proxy"})
            env[name] = closed;
        env["no_proxy"] = "127.0.0.1";
        // The display's cookie, readable by the player: xvfb-run keeps its own in a folder of the test's user.
        if (const char* auth = std::getenv("XAUTHORITY")) {
            const fs::path copy = base / "user" / "Xauthority";
            fs::copy_file(auth, copy);
            player_process::chown_to(copy, kPlayer);
            env["XAUTHORITY"] = copy.string();
        }
    }
    WindowPlayer(const WindowPlayer&) = delete;
    WindowPlayer& operator=(const WindowPlayer&) = delete;
    ~WindowPlayer() {
        std::error_code ec;
        fs::remove_all(base, ec);
    }

    fs::path config() const { return home / "launcher.json"; }
    fs::path mark() const { return base / "marks" / "ran"; }
    fs::path their_mark() const { return base / "marks" / "theirs-ran"; }
    std::string log() const { return player_process::read_all(home / "logs" / "launcher.log"); }

    // A game of the player's that leaves its arguments at mark() and runs as long as the launcher that started
    // it (a minute at most), so that the page sees it running.
    std::string game_body() const {
        return "\necho \"$@\" > '" + mark().string() +
               "'\ni=0; while [ $i -lt 600 ] && kill -0 $PPID 2>/dev/null; do sleep 0.1; i=$((i+1)); done\n";
    }
    // A program of the other user's that leaves their mark when it runs as the player.
    std::string their_program() const { return "#!/bin/sh\ntouch '" + their_mark().string() + "'\n"; }

    // A shell command as `uid`, in the player's environment.
    player_process::Outcome as(uid_t uid, const std::string& command) {
        return player_process::run_as(uid, "/bin/sh", {"-c", command}, env, base / "sh-out", 60s);
    }
    player_process::Outcome console(const std::vector<std::string>& args) {
        return player_process::run_as(kPlayer, player_process::player_copy_of(MV_LAUNCHER_EXE), args, env, base / "out",
                                      120s);
    }

    // A windowed start whose start refuses: its error dialog is closed once it shows, as the player would.
    player_process::Outcome refused_start(bool& dialog) {
        dialog = false;
        return player_process::run_as(kPlayer, player_process::player_copy_of(MV_LAUNCHER_EXE), {}, env, base / "out",
                                      240s, [&](const std::string& output) {
                                          if (!dialog && output.find("Marvolt: ") != std::string::npos)
                                              dialog = x_windows::close_titled("Marvolt");
                                          return false;
                                      });
    }

    // A windowed start that runs `steps` on the play page once it has booted, its picture `shot` last. Its exit
    // code is 0 only when every `until:` of the steps held. `watch` is called meanwhile, as run_as calls it.
    player_process::Outcome window(const std::string& steps, const std::string& shot,
                                   const player_process::StopWhen& watch = {}) {
        auto started = env;
        started["MARVOLT_UI_SCREENSHOT"] = (base / "pictures").string();
        started["MARVOLT_UI_SCRIPT"] =
            "main,until:" + std::string(kBooted) + ",nav:play," + steps + ",wait:300,shot:" + shot + ",exit";
        auto run = player_process::run_as(kPlayer, player_process::player_copy_of(MV_LAUNCHER_EXE), {}, started,
                                          base / "out", 420s, watch);
        std::error_code ec;
        fs::create_directories(MV_E2E_OUT, ec);
        fs::copy_file(base / "pictures" / (shot + ".png"), fs::path(MV_E2E_OUT) / ("launch-trust-" + shot + ".png"),
                      fs::copy_options::overwrite_existing, ec);
        return run;
    }
};

// What a row leaves for the windowed starts.
struct Planted {
    std::vector<std::string> start_refused;   // the first start's error dialog; none: it starts
    bool game_shown = true;                   // the play page offers Launch; else Install, for no game
    std::vector<std::string> launch_refused;  // the first Launch's error in the page; none: it runs the game
    std::function<void()> then;               // what the player, and the other user, do after that
    bool runs = false;                        // a Launch then runs the player's game, as launcher_json's
    std::string kept;                         // of a program of the player's, what it holds at the end
    fs::path kept_at;
};

// Another user could choose or change what the window's Launch starts: through launcher.json while others could
// write it, or through a program that others could write, which they still hold open. The start refuses what it
// leaves out, once; Launch then starts nothing of theirs, and refuses a program they may still change with the
// advice to give it a new file, which then runs as the player's own, whatever they write through what they hold.
TEST(LaunchTrustWindow, TheWindowsLaunchStartsNothingAnotherUserCouldHaveChosenOrChanged) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    const struct {
        const char* name;
        std::function<Planted(WindowPlayer&, std::unique_ptr<HeldWriter>&)> plant;
    } rows[] = {
        {"game_path, written by another user into a launcher.json others could write",
         [](WindowPlayer& p, std::unique_ptr<HeldWriter>&) {
             make_folder(p.home, kPlayer, 0777);
             make_folder(p.base / "theirs", kOther, 0755);
             const fs::path program = p.base / "theirs" / "run.sh";
             make_file(program, kOther, 0755, p.their_program());
             make_file(p.config(), kPlayer, 0666, launcher_json());
             const auto wrote =
                 p.as(kOther, "printf %s '" + launcher_json(program) + "' > '" + p.config().string() + "'");
             EXPECT_EQ(wrote.code, 0) << wrote.output;
             return Planted{
                 .start_refused = {"Left out of the new launcher.json",
                                   "game_path was " + program.string() + ": it is not used until you choose it again"},
                 .game_shown = false,
                 .launch_refused = {"The game is not installed yet."},
             };
         }},
        {"what env finds on the game's PATH, narrowed while another user holds it open for writing",
         [](WindowPlayer& p, std::unique_ptr<HeldWriter>& theirs) {
             const auto first = p.console({"list"});
             EXPECT_EQ(first.code, 0) << first.output;
             make_folder(p.base / "bin", kPlayer, 0755);
             const fs::path found = p.base / "bin" / "mygame-run";
             fs::copy_file("/bin/sh", found);
             player_process::chown_to(found, kPlayer);
             ::chmod(found.c_str(), 0777);
             p.env["PATH"] = (p.base / "bin").string() + ":/usr/bin:/bin";
             const fs::path script = p.base / "bin" / "run.sh";
             make_file(script, kPlayer, 0755, "#!/usr/bin/env mygame-run" + p.game_body());
             make_file(p.config(), kPlayer, 0600, launcher_json(script));
             theirs = std::make_unique<HeldWriter>(kOther, found);
             EXPECT_TRUE(theirs->opened());
             EXPECT_EQ(p.as(kPlayer, "chmod go-w '" + found.string() + "'").code, 0);
             const std::string f = found.string();
             return Planted{
                 .launch_refused = {script.string() + " was not started: " + f +
                                        " is open for writing in another process",
                                    "give it a new file",
                                    "cp " + f + " " + f + ".new && chmod go-w " + f + ".new && mv " + f + ".new " + f},
                 .then =
                     [&p, &theirs, f] {
                         const auto copied = p.as(kPlayer, "cp " + f + " " + f + ".new && chmod go-w " + f +
                                                               ".new && mv " + f + ".new " + f);
                         EXPECT_EQ(copied.code, 0) << copied.output;
                         // What they write through what they still hold reaches nothing that runs.
                         theirs->write(p.their_program() + "#");
                     },
                 .runs = true,
                 .kept = player_process::read_all("/bin/sh"),
                 .kept_at = found,
             };
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        WindowPlayer p;
        std::unique_ptr<HeldWriter> theirs;
        const Planted planted = row.plant(p, theirs);
        if (::testing::Test::HasFailure()) return;

        if (!planted.start_refused.empty()) {
            bool dialog = false;
            const auto refused = p.refused_start(dialog);
            EXPECT_EQ(refused.code, 1) << refused.output;
            EXPECT_TRUE(dialog) << "the error dialog titled Marvolt showed\n" << refused.output;
            for (const auto& part : planted.start_refused)
                EXPECT_NE(refused.output.find(part), std::string::npos) << part << "\n" << refused.output;
        }

        // Launch as the page sends it: its button, or, where the page offers Install (which would download the
        // game), the same command straight over the bridge.
        const std::string shown =
            planted.game_shown
                ? "!!__mv.state.boot.game.present && " + std::string(kButtonLabel) + ".startsWith('Launch')"
                : "!__mv.state.boot.game.present && " + std::string(kButtonLabel) + " === 'Install'";
        const std::string launch =
            planted.game_shown
                ? "click:#play-area .btn-launch,until:" + holds_all(kErrorNotice, planted.launch_refused)
                : "js:var q = {}; q.cmd = 'launch'; q.args = {req: {mode: 'menu'}};"
                  " window.webkit.messageHandlers.mv.postMessage(q).then(function () {"
                  " window.e2eLaunch = 'started' }).catch(function (e) { window.e2eLaunch = String(e) }),"
                  "until:window.e2eLaunch,until:" +
                      holds_all("window.e2eLaunch", planted.launch_refused);
        const std::string row_name = std::to_string(&row - rows);
        if (!planted.launch_refused.empty()) {
            const auto refused = p.window("until:" + shown + "," + launch, "refused-" + row_name);
            EXPECT_EQ(refused.code, 0) << "the page showed the refusal\n" << refused.output << p.log();
            EXPECT_FALSE(present(p.mark())) << "nothing ran";
            EXPECT_FALSE(present(p.their_mark())) << "their program ran as the player";
        }
        if (planted.then) planted.then();
        if (planted.runs) {
            const auto played = p.window(
                "until:" + shown + ",click:#play-area .btn-launch,until:__mv.state.gameRunning", "played-" + row_name);
            EXPECT_EQ(played.code, 0) << "the game ran from the page\n" << played.output << p.log();
            EXPECT_EQ(player_process::read_all(p.mark()), "--name Steve\n");
        }
        EXPECT_FALSE(present(p.their_mark())) << "what they wrote ran as the player";
        if (!planted.kept_at.empty()) EXPECT_EQ(player_process::read_all(planted.kept_at), planted.kept);
        const std::string config = player_process::read_all(p.config());
        EXPECT_EQ(config.find(p.base.string() + "/theirs"), std::string::npos) << config;
    }
}

// A start of the launcher going through the game's files, as the player's console start does: a process of the
// player's holding the running-game lock alone until it is told to let go.
class HeldStart {
public:
    HeldStart(uid_t uid, const fs::path& data) {
        int told[2], ready[2];
        if (::pipe2(told, O_CLOEXEC) != 0 || ::pipe2(ready, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(told[1]);
            ::close(ready[0]);
            const gid_t gid = static_cast<gid_t>(uid);
            char held = 0;
            // Dumpable again after the change of user, as a start the player ran is: the launcher looks into the
            // player's processes to tell who holds the lock.
            if (::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 && ::setresuid(uid, uid, uid) == 0 &&
                ::prctl(PR_SET_DUMPABLE, 1) == 0) {
                // not a file: the data folder, which holds the lock the start takes
                const int folder = ::open(data.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
                auto lock = mv::platform::lock_out_games(folder);
                held = lock && *lock ? 1 : 0;
                (void)!::write(ready[1], &held, 1);
                char rest = 0;
                while (::read(told[0], &rest, 1) > 0) {}
                ::_exit(0);
            }
            (void)!::write(ready[1], &held, 1);
            ::_exit(0);
        }
        ::close(told[0]);
        ::close(ready[1]);
        tell_ = told[1];
        char held = 0;
        held_ = pid_ > 0 && ::read(ready[0], &held, 1) == 1 && held;
        ::close(ready[0]);
    }
    HeldStart(const HeldStart&) = delete;
    HeldStart& operator=(const HeldStart&) = delete;
    ~HeldStart() { let_go(); }
    bool held() const { return held_; }
    // The start is done: the lock goes with its process.
    void let_go() {
        if (tell_ < 0) return;
        ::close(tell_);
        tell_ = -1;
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        held_ = false;
    }

private:
    pid_t pid_ = -1;
    int tell_ = -1;
    bool held_ = false;
};

// The window's Launch while a start of the launcher goes through the game's files (minutes for a large world):
// the launch waits off the window's thread and the page says so and why, while the window draws and answers
// another command; once the start lets go, the game starts.
TEST(LaunchWindow, ALaunchWaitingForAStartKeepsTheWindowDrawingAndAnswering) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as the player";
    WindowPlayer p;
    make_folder(p.home, kPlayer, 0700);
    make_folder(p.home / "game", kPlayer, 0700);
    make_folder(p.base / "bin", kPlayer, 0755);
    const fs::path script = p.base / "bin" / "run.sh";
    make_file(script, kPlayer, 0755, "#!/bin/sh" + p.game_body());
    make_file(p.config(), kPlayer, 0600, launcher_json(script));

    HeldStart start(kPlayer, p.home);
    ASSERT_TRUE(start.held());
    const fs::path waiting = p.base / "pictures" / "waiting.png";
    const std::string sub = "((document.querySelector('#play-area .launch-sub') || {}).textContent || '')";
    const std::string steps =
        "until:" + std::string(kButtonLabel) +
        ".startsWith('Launch'),click:#play-area .btn-launch,until:" + std::string(kButtonLabel) +
        " === 'Starting the game…' && " +
        holds_all(sub, {"Waiting while another start of the launcher goes through the game's files"}) +
        ",js:var q = {}; q.cmd = 'install_state'; q.args = {}; window.webkit.messageHandlers.mv.postMessage(q)"
        ".then(function () { window.e2eSecond = 'answered' }),"
        "until:window.e2eSecond === 'answered' && !__mv.state.gameRunning,shot:waiting,until:__mv.state.gameRunning";
    const auto played = p.window(steps, "after-the-wait", [&](const std::string&) {
        // The page showed the wait and answered meanwhile: the start is done.
        if (start.held() && present(waiting)) start.let_go();
        return false;
    });
    EXPECT_EQ(played.code, 0) << "the page showed the wait, answered, then ran the game\n" << played.output << p.log();
    EXPECT_TRUE(present(waiting)) << "the window drew while the launch waited";
    std::error_code ec;
    fs::copy_file(waiting, fs::path(MV_E2E_OUT) / "launch-wait-waiting.png", fs::copy_options::overwrite_existing, ec);
    EXPECT_EQ(player_process::read_all(p.mark()), "--name Steve\n");
    EXPECT_NE(p.log().find("the game's start waits while a start of the launcher goes through the game's files"),
              std::string::npos)
        << p.log();
}

}  // namespace

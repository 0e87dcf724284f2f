#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "support/config_of.hpp"

#include <fmt/format.h>

#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "game_release_fixture.hpp"
#include "console_fixture.hpp"
#include "mojang_world.hpp"
#include "mv/fakes/other_users.hpp"
#include "mv/fakes/test_env.hpp"
#include "mv/auth/account_file.hpp"
#include "mv/platform/process.hpp"

using namespace mv::launcher;
using namespace mv::console;
using mv::launcher::testing::ConsoleWorld;
namespace home = mv::home;
namespace release = mv::release;
namespace game = mv::game;
namespace fs = std::filesystem;
using mv::launcher::testing::ConfigOf;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(ProgressPrinter, NewLabelsAtOnceRepeatsAboutOnceASecond) {
    std::ostringstream out;
    Clock::time_point now{};
    ProgressPrinter printer(out, [&] { return now; });
    auto report = [&](std::string text, std::uint64_t done, std::uint64_t total) {
        printer.print(game::ProgressReport{.text = std::move(text), .done = done, .total = total});
    };
    report("", 0, 0);  // the empty label equals the starting one and comes at once: nothing
    report("Downloading", 1, 3);
    now += 500ms;
    report("Downloading", 2, 3);  // too soon
    now += 500ms;
    report("Downloading", 2, 3);  // a whole second
    now -= 2s;
    report("Downloading", 2, 3);  // the clock went back: too soon
    report("Installing", 0, 0);   // a new label, whatever the clock says
    report("Big", 150, 100);
    report("Tiny", 1, 3000);
    EXPECT_EQ(out.str(),
              " 33%  Downloading\n"
              " 67%  Downloading\n"
              "      Installing\n"
              "100%  Big\n"
              "  0%  Tiny\n");
}

TEST(ProgressPrinter, AStepLeftBeforeItsEndGetsItsFullLine) {
    using game::ProgressPhase;
    std::ostringstream out;
    Clock::time_point now{};
    ProgressPrinter printer(out, [&] { return now; });
    auto report = [&](std::string text, std::uint64_t done, std::uint64_t total, ProgressPhase phase) {
        printer.print({.text = std::move(text), .done = done, .total = total, .phase = phase});
    };
    report("Checking", 0, 0, ProgressPhase::Checking);
    report("Verifying (1 / 2)", 0, 10, ProgressPhase::Checking);
    report("Verifying (2 / 2)", 4, 10, ProgressPhase::Checking);  // sent before the file is hashed
    report("Downloading", 5, 10, ProgressPhase::Downloading);     // so the verification is over
    report("Installing", 0, 0, ProgressPhase::Installing);
    report("Preparing", 0, 0, ProgressPhase::Assets);  // nothing measured was left open
    report("Objects", 3, 10, ProgressPhase::Assets);
    printer.finish();
    printer.finish();
    EXPECT_EQ(out.str(),
              "      Checking\n"
              "  0%  Verifying (1 / 2)\n"
              " 40%  Verifying (2 / 2)\n"
              "100%  Verifying (2 / 2)\n"
              " 50%  Downloading\n"
              "100%  Downloading\n"
              "      Installing\n"
              "      Preparing\n"
              " 30%  Objects\n"
              "100%  Objects\n");
}

TEST(ProgressPrinter, TenRepeatsASecondShowAboutOneLineASecond) {
    std::ostringstream out;
    Clock::time_point now{};
    ProgressPrinter printer(out, [&] { return now; });
    for (int i = 0; i < 30; ++i) {
        printer.print({.text = "Downloading", .done = static_cast<std::uint64_t>(i), .total = 30});
        now += 100ms;
    }
    const std::string text = out.str();
    const auto lines = std::count(text.begin(), text.end(), '\n');
    EXPECT_GE(lines, 3);
    EXPECT_LE(lines, 4);
}

TEST(ProgressPrinter, TheLastReportOfALabelIsPrintedWhenItCompletesTheMeasure) {
    std::ostringstream out;
    Clock::time_point now{};
    ProgressPrinter printer(out, [&] { return now; });
    auto report = [&](std::uint64_t done, std::uint64_t total) {
        printer.print({.text = "Downloading (1.0 / 1.0 MB)", .done = done, .total = total});
    };
    report(92, 100);
    report(96, 100);   // too soon, and not the end
    report(100, 100);  // the end of the measure, however soon
    report(100, 100);  // the same end again: nothing new to show
    report(150, 100);
    EXPECT_EQ(out.str(),
              " 92%  Downloading (1.0 / 1.0 MB)\n"
              "100%  Downloading (1.0 / 1.0 MB)\n");
}

namespace {

using mv::game::testing::make_release;
using mv::game::testing::sample_files;
using mv::game::testing::serve_release;
using mv::release::testing::TestSigner;

// A release server and a Mojang, both on loopback, and a console pointed at them as a player's start
// with MARVOLT_UPDATE_BASE and the Mojang base variables would be.
struct GameWorld {
    TestSigner signer;
    mv::fakes::FakeServer releases;
    mv::assets::testing::MojangWorld mojang{6};
    ConsoleWorld w;

    GameWorld() {
        w.env["MARVOLT_UPDATE_BASE"] = releases.base();
        for (const char* name : {"MARVOLT_MOJANG_META_BASE", "MARVOLT_MOJANG_PISTON_BASE", "MARVOLT_RESOURCES_BASE"})
            w.env[name] = mojang.server.base();
        w.overrides.release_key = signer.public_key;
    }
    // The outcome lines the tool prints last.
    static std::string outcome(const std::string& out) {
        auto end = out.rfind('\n', out.size() - 2);
        auto start = end == std::string::npos ? std::string::npos : out.rfind('\n', end - 1);
        return start == std::string::npos ? out : out.substr(start + 1);
    }
};

}  // namespace

TEST(ConsoleGameJob, InstallCheckRepairAndUpdateThroughTheRealGameJob) {
    GameWorld g;
    mv::game::testing::serve_release(g.releases,
                                     mv::game::testing::make_release(g.signer, mv::game::testing::sample_files()));

    auto installed = g.w.run({"install"});
    ASSERT_EQ(installed.code, 0) << installed.err;
    EXPECT_EQ(GameWorld::outcome(installed.out), "Marvolt 1.4.0 installed.\nINSTALLED\n") << installed.out;
    EXPECT_TRUE(installed.out.starts_with("      Checking for updates\u2026\n")) << installed.out;
    EXPECT_NE(installed.out.find("Downloading game assets (6 / 6)"), std::string::npos) << installed.out;
    EXPECT_EQ(mv::read_file(g.w.game_dir() / "lib/core.dll").value_or(""), std::string(300000, 'c'));
    // The Minecraft data came with it: the client and every asset object.
    EXPECT_TRUE(fs::exists(g.w.root / "home" / "versions" / "26.3" / "26.3.jar"));
    for (const auto& o : g.mojang.objects)
        EXPECT_TRUE(fs::exists(g.w.root / "home" / "assets" / "objects" / o.hash.substr(0, 2) / o.hash)) << o.name;

    auto current = g.w.run({"update-check"});
    EXPECT_EQ(current.code, 0) << current.err;
    EXPECT_EQ(GameWorld::outcome(current.out), "Marvolt 1.4.0 is up to date.\nCURRENT\n");

    ASSERT_TRUE(mv::write_file(g.w.game_dir() / "lib/core.dll", "damaged").has_value());
    // The check offers the installed release again; what mends it is a repair, not an update.
    auto damaged = g.w.run({"update-check"});
    EXPECT_EQ(damaged.code, 0) << damaged.err;
    EXPECT_EQ(GameWorld::outcome(damaged.out),
              "The game files of Marvolt 1.4.0 need repair (MarvoltLauncher repair).\nUPDATE_AVAILABLE\n");
    auto repaired = g.w.run({"repair"});
    EXPECT_EQ(repaired.code, 0) << repaired.err;
    EXPECT_EQ(GameWorld::outcome(repaired.out), "Marvolt 1.4.0 repaired.\nREPAIRED\n");
    EXPECT_EQ(mv::read_file(g.w.game_dir() / "lib/core.dll").value_or(""), std::string(300000, 'c'));
    // With update checks off, the repair the player asks for repairs all the same.
    ASSERT_TRUE(mv::write_file(g.w.game_dir() / "lib/core.dll", "damaged").has_value());
    g.w.env["MARVOLT_NO_UPDATE"] = "1";
    auto repaired_without_updates = g.w.run({"repair"});
    EXPECT_EQ(repaired_without_updates.code, 0) << repaired_without_updates.err;
    EXPECT_EQ(GameWorld::outcome(repaired_without_updates.out), "Marvolt 1.4.0 repaired.\nREPAIRED\n");
    EXPECT_EQ(mv::read_file(g.w.game_dir() / "lib/core.dll").value_or(""), std::string(300000, 'c'));
    g.w.env.erase("MARVOLT_NO_UPDATE");

    mv::game::testing::serve_release(
        g.releases, mv::game::testing::make_release(g.signer, mv::game::testing::sample_files(), "1.5.0", 150));
    auto available = g.w.run({"update-check"});
    EXPECT_EQ(available.code, 0) << available.err;
    EXPECT_EQ(GameWorld::outcome(available.out), "Marvolt 1.5.0 is available.\nUPDATE_AVAILABLE\n");
    EXPECT_EQ(mv::read_file(g.w.game_dir() / "lib/core.dll").value_or(""), std::string(300000, 'c'))
        << "a check installs nothing";
}

#ifndef _WIN32
// A release file that others could write may hold their program by now, and one the start's once-over took
// away is the release's to fetch again: `play` refuses the first, naming the repair; the check counts either
// as damage, and the job that installs places the release's file anew, the player's alone. A program whose
// bytes were changed in place (through a descriptor opened while others could write it) is refused by its
// digest, which only the repair's full check sees as well.
TEST(ConsoleGameJob, AReleaseFileOthersCouldWriteOrThatIsGoneIsPlacedAnew) {
    const std::string kNeedsRepair =
        "The game files of Marvolt 1.4.0 need repair (MarvoltLauncher repair).\nUPDATE_AVAILABLE\n";
    const struct {
        const char* name;
        const char* job;
        const char* done;
        std::function<void(const fs::path& game)> damage;
        const char* refusal;  // why `play` refuses before the job; empty: the program itself is whole
        std::string checked;  // what update-check says then
        const char* names = "(MarvoltLauncher repair, or Repair on the launcher's Play page)";  // the refusal's fix
    } rows[] = {
        {"the game's program opened to others, repaired", "repair", "Marvolt 1.4.0 repaired.\nREPAIRED\n",
         [](const fs::path& game) { ::chmod((game / "Marvolt.exe").c_str(), 0777); }, "other users could write it",
         kNeedsRepair},
        {"the game's program opened to others, installed", "install", "Marvolt 1.4.0 repaired.\nREPAIRED\n",
         [](const fs::path& game) { ::chmod((game / "Marvolt.exe").c_str(), 0757); }, "other users could write it",
         kNeedsRepair},
        {"a release file taken away", "install", "Marvolt 1.4.0 repaired.\nREPAIRED\n",
         [](const fs::path& game) { fs::remove(game / "lib/core.dll"); }, "the game's file ", kNeedsRepair},
        {"a release file others could write, for the repair's full check", "repair",
         "Marvolt 1.4.0 repaired.\nREPAIRED\n",
         [](const fs::path& game) { ::chmod((game / "data/pack.bin").c_str(), 0666); }, "the game's file ",
         kNeedsRepair},
        {"a release file changed in place, its size as it was", "repair", "Marvolt 1.4.0 repaired.\nREPAIRED\n",
         [](const fs::path& game) {
             std::fstream pack(game / "data/pack.bin", std::ios::in | std::ios::out | std::ios::binary);
             pack.write("PACK", 4);
         },
         "the game's file ", kNeedsRepair},
        {"a release file another process holds open for writing, as a descriptor kept from before outlives a "
         "narrowing",
         "repair", "Marvolt 1.4.0 repaired.\nREPAIRED\n",
         [](const fs::path& game) {
             static std::optional<std::fstream> holder;
             holder.emplace(game / "lib/core.dll", std::ios::in | std::ios::out | std::ios::binary);
         },
         "the game's file ", kNeedsRepair},
        {"the game's program without its execute bit (a restore from a drive without modes)", "repair",
         "Marvolt 1.4.0 repaired.\nREPAIRED\n",
         [](const fs::path& game) { ::chmod((game / "Marvolt.exe").c_str(), 0644); },
         "it has lost the permission to be run that the release gives it (mode 0644); repair", kNeedsRepair},
        {"the game's program changed in place, its size, mode and record as they were", "repair",
         "Marvolt 1.4.0 repaired.\nREPAIRED\n",
         [](const fs::path& game) {
             std::fstream program(game / "Marvolt.exe", std::ios::in | std::ios::out | std::ios::binary);
             program.seekp(0, std::ios::end);
             program.seekp(-2, std::ios::cur);
             program.write("6\n", 2);
         },
         "its content is not the release's that the installed record names", kNeedsRepair},
        {"the installed record gone", "install", "Marvolt 1.4.0 installed.\nINSTALLED\n",
         [](const fs::path& game) { fs::remove(game / "installed.json"); },
         "the game is not installed: no verified record of the installed release",
         "Marvolt 1.4.0 is available.\nUPDATE_AVAILABLE\n",
         "(MarvoltLauncher install, or Install in the launcher's window)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        GameWorld g;
        mv::game::testing::serve_release(
            g.releases, mv::game::testing::make_release(
                            g.signer, {{"Marvolt.exe", "#!/bin/sh\necho ran > \"$(dirname \"$0\")/../ran\"\nexit 5\n"},
                                       {"lib/core.dll", std::string(300000, 'c')},
                                       {"data/pack.bin", "pack data"}}));
        ASSERT_EQ(g.w.run({"install"}).code, 0);
        g.w.write_config(ConfigOf().profiles({{"Solo", "", "Alex", false}}));
        row.damage(g.w.game_dir());

        const fs::path exe = g.w.game_dir() / "Marvolt.exe";
        struct stat st {};
        if (*row.refusal) {
            auto refused = g.w.run({"play"});
            EXPECT_EQ(refused.code, 2);
            EXPECT_NE(refused.err.find(exe.string() + " was not started: " + row.refusal), std::string::npos)
                << refused.err;
            EXPECT_NE(refused.err.find(row.names), std::string::npos) << refused.err;
            EXPECT_FALSE(fs::exists(g.w.root / "home" / "ran"));
        }
        auto checked = g.w.run({"update-check"});
        EXPECT_EQ(GameWorld::outcome(checked.out), row.checked);

        auto mended = g.w.run({row.job});
        ASSERT_EQ(mended.code, 0) << mended.err;
        EXPECT_EQ(GameWorld::outcome(mended.out), row.done);
        for (const char* file : {"Marvolt.exe", "lib/core.dll", "data/pack.bin"}) {
            ASSERT_EQ(::stat((g.w.game_dir() / file).c_str(), &st), 0) << file;
            EXPECT_EQ(st.st_mode & 022, 0u) << file;
        }
        ASSERT_EQ(::stat(exe.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0111, 0111u) << "the archive's mode";
        EXPECT_EQ(mv::read_file(g.w.game_dir() / "lib/core.dll").value_or(""), std::string(300000, 'c'));
        auto current = g.w.run({"update-check"});
        EXPECT_EQ(GameWorld::outcome(current.out), "Marvolt 1.4.0 is up to date.\nCURRENT\n");
        auto played = g.w.run({"play"});
        EXPECT_EQ(played.code, 5) << played.err;
        EXPECT_TRUE(fs::exists(g.w.root / "home" / "ran"));
    }
}
#endif

#ifndef _WIN32
// The player's own hard-linked snapshot of their home (`cp -al`) gives every file a second name and nobody else
// write: `play` starts the game and the check finds it current, both when the files are hashed and when their
// stamps, noted then, answer.
TEST(ConsoleGameJob, ThePlayersOwnHardLinkedSnapshotLeavesTheGamePlayable) {
    GameWorld g;
    serve_release(g.releases, make_release(g.signer, {{"Marvolt.exe", "#!/bin/sh\nexit 5\n"},
                                                      {"lib/core.dll", std::string(300000, 'c')}}));
    ASSERT_EQ(g.w.run({"install"}).code, 0);
    g.w.write_config(ConfigOf().profiles({{"Solo", "", "Alex", false}}));
    const fs::path home = g.w.root / "home", snapshot = g.w.root / "snapshot";
    for (const auto& entry : fs::recursive_directory_iterator(home)) {
        const fs::path to = snapshot / entry.path().lexically_relative(home);
        if (entry.is_directory() && !entry.is_symlink()) fs::create_directories(to);
        else if (entry.is_regular_file() && !entry.is_symlink()) fs::create_hard_link(entry.path(), to);
    }
    for (const char* round : {"hashed", "by their stamps"}) {
        SCOPED_TRACE(round);
        const auto played = g.w.run({"play"});
        EXPECT_EQ(played.code, 5) << played.err;
        EXPECT_EQ(GameWorld::outcome(g.w.run({"update-check"}).out), "Marvolt 1.4.0 is up to date.\nCURRENT\n");
    }
}

// The client jar the game loads, kept open for writing by another process (a second user's descriptor from while
// it was open to all outlives its narrowing), or written through such a descriptor with as many bytes as it had:
// `play` does not start the game on it and names the repair, the check asks for it, and the repair fetches it
// anew, a new file the descriptor does not reach; `play` then starts the game.
TEST(ConsoleGameJob, AClientJarHeldOrWrittenInPlaceIsNeverLoadedAndTheRepairFetchesItAnew) {
    for (const bool written : {false, true}) {
        SCOPED_TRACE(written ? "the same number of bytes written, then let go" : "held open for writing");
        GameWorld g;
        serve_release(
            g.releases,
            make_release(g.signer, {{"Marvolt.exe", "#!/bin/sh\necho ran > \"$(dirname \"$0\")/../ran\"\nexit 5\n"}}));
        ASSERT_EQ(g.w.run({"install"}).code, 0);
        g.w.write_config(ConfigOf().profiles({{"Solo", "", "Alex", false}}));
        const fs::path jar = g.w.root / "home" / "versions" / "26.3" / "26.3.jar";
        const fs::path ran = g.w.root / "home" / "ran";
        const std::string original = mv::read_file(jar).value_or("");
        ASSERT_FALSE(original.empty());
        struct stat held {};
        ASSERT_EQ(::stat(jar.c_str(), &held), 0);
        std::fstream writer(jar, std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(writer.is_open());
        if (written) {
            writer.write(std::string(original.size(), 'x').data(), static_cast<std::streamsize>(original.size()));
            writer.close();
        }

        const auto refused = g.w.run({"play"});
        EXPECT_EQ(refused.code, 2);
        EXPECT_NE(refused.err.find("was not started: the game's client " + jar.string() + ": "), std::string::npos)
            << refused.err;
        EXPECT_NE(refused.err.find("(MarvoltLauncher repair, or Repair on the launcher's Play page)"),
                  std::string::npos)
            << refused.err;
        EXPECT_FALSE(fs::exists(ran));
        EXPECT_EQ(GameWorld::outcome(g.w.run({"update-check"}).out),
                  "The game files of Marvolt 1.4.0 need repair (MarvoltLauncher repair).\nUPDATE_AVAILABLE\n");

        const auto repaired = g.w.run({"repair"});
        ASSERT_EQ(repaired.code, 0) << repaired.err;
        struct stat now {};
        ASSERT_EQ(::stat(jar.c_str(), &now), 0);
        // A file nobody holds any more may give its number to the new one; the one still held cannot.
        if (!written) EXPECT_NE(now.st_ino, held.st_ino) << "a new file";
        EXPECT_EQ(mv::read_file(jar).value_or(""), original);
        const auto played = g.w.run({"play"});
        EXPECT_EQ(played.code, 5) << played.err;
        EXPECT_TRUE(fs::exists(ran));
    }
}
#endif

#ifndef _WIN32
// A player who moved `game` to another drive of theirs and left their own link at its name: the game is
// installed, played and repaired there, as in the folder itself. A name in it that leads to a file elsewhere
// is still refused, naming what mends it.
TEST(ConsoleGameJob, AGameFolderBehindThePlayersOwnLinkInstallsPlaysAndRepairs) {
    GameWorld g;
    mv::game::testing::serve_release(
        g.releases, mv::game::testing::make_release(
                        g.signer, {{"Marvolt.exe", "#!/bin/sh\necho \"$0\" > \"$(dirname \"$0\")/../ran\"\nexit 5\n"},
                                   {"lib/core.dll", std::string(300000, 'c')}}));
    g.w.env["MARVOLT_SKIP_ASSETS"] = "1";
    const fs::path drive = g.w.root / "drive" / "game";
    fs::create_directories(drive);
    fs::create_directories(g.w.root / "home");
    fs::create_directory_symlink(drive, g.w.game_dir());
    g.w.write_config(ConfigOf().profiles({{"Solo", "", "Alex", false}}));
    // The game's "$0/.." is where the link leads.
    const fs::path ran = g.w.root / "drive" / "ran";

    auto installed = g.w.run({"install"});
    ASSERT_EQ(installed.code, 0) << installed.err;
    EXPECT_EQ(GameWorld::outcome(installed.out), "Marvolt 1.4.0 installed.\nINSTALLED\n");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(drive / "Marvolt.exe")));
    auto played = g.w.run({"play"});
    EXPECT_EQ(played.code, 5) << played.err;
    EXPECT_EQ(mv::read_file(ran).value_or(""), (g.w.game_dir() / "Marvolt.exe").string() + "\n");

    // The program a link in the folder leads to, elsewhere (another user's where the test may give it to one).
    const fs::path elsewhere = g.w.root / "elsewhere";
    fs::create_directories(elsewhere);
    ASSERT_TRUE(
        mv::write_file(elsewhere / "game", "#!/bin/sh\ntouch \"$(dirname \"$0\")/../theirs\"\n", 0755).has_value());
    if (mv::fakes::can_act_as_other_users())
        ASSERT_EQ(::chown((elsewhere / "game").c_str(), mv::fakes::kOtherUser, mv::fakes::kOtherUser), 0);
    fs::remove(drive / "Marvolt.exe");
    fs::create_symlink(elsewhere / "game", drive / "Marvolt.exe");
    auto refused = g.w.run({"play"});
    EXPECT_EQ(refused.code, 2);
    EXPECT_NE(refused.err.find((g.w.game_dir() / "Marvolt.exe").string() +
                               " was not started: its name lies in the launcher's folders but leads out of them, to " +
                               (elsewhere / "game").string()),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("remove the link on its way, or have the game's files placed anew (MarvoltLauncher "
                               "repair, or Repair on the launcher's Play page)"),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(fs::exists(g.w.root / "drive" / "theirs"));

    auto repaired = g.w.run({"repair"});
    ASSERT_EQ(repaired.code, 0) << repaired.err;
    EXPECT_EQ(GameWorld::outcome(repaired.out), "Marvolt 1.4.0 repaired.\nREPAIRED\n");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(drive / "Marvolt.exe")));
    fs::remove(ran);
    played = g.w.run({"play"});
    EXPECT_EQ(played.code, 5) << played.err;
    EXPECT_TRUE(fs::exists(ran));
    EXPECT_FALSE(fs::exists(g.w.root / "drive" / "theirs"));
}
#endif

// A job clock that moves on a second at every reading lets every report through the job's own throttles,
// as a slow machine does: the archive's last piece then has the same label as the one before it.
TEST(ConsoleGameJob, EveryPhaseEndsWithItsFullLine) {
    GameWorld g;
    std::mt19937 random(22);
    std::string noise(1'090'000, '\0');
    for (auto& c : noise) c = static_cast<char>(random());
    mv::game::testing::serve_release(
        g.releases,
        mv::game::testing::make_release(g.signer, {{"Marvolt.exe", "#!/bin/sh\n"}, {"data/noise.bin", noise}}));
    auto ticks = std::make_shared<std::chrono::steady_clock::duration>();
    g.w.adjust = [ticks](mv::commands::Composition& world) {
        world.game->clock = [ticks] { return std::chrono::steady_clock::time_point(*ticks += 1s); };
    };
    auto r = g.w.run({"install"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("100%  Downloading Marvolt 1.4.0 (1.0 / 1.0 MB)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("100%  Downloading game assets (6 / 6)\n"), std::string::npos) << r.out;

    // Verification reports each file before hashing it: the last file's report is not the end.
    auto repaired = g.w.run({"repair"});
    ASSERT_EQ(repaired.code, 0) << repaired.err;
    EXPECT_NE(repaired.out.find("100%  Verifying game files (2 / 2)\n"), std::string::npos) << repaired.out;
}

TEST(ConsoleGameJob, OwnGamePathChecksNoRelease) {
    GameWorld g;
    g.w.write_config(home::Config(ConfigOf().game_path("/opt/marvolt/Marvolt.exe")));
    g.w.env["MARVOLT_SKIP_ASSETS"] = "1";
    auto r = g.w.run({"install"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "Marvolt custom is up to date.\nCURRENT\n");
    EXPECT_TRUE(g.releases.requests().empty());
}

TEST(ConsoleGameJob, AFailedJobEndsWithItsError) {
    GameWorld g;
    g.releases.on("GET", "/marvolt_latest.json", mv::fakes::Reply::text("down", 503));
    auto r = g.w.run({"repair"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "      Checking for updates\u2026\n");
    EXPECT_TRUE(r.err.starts_with("Could not reach the Marvolt update server (")) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

#ifndef _WIN32
namespace {

// A release whose files have the given modes in the archive (make_release makes every file executable).
mv::game::testing::GameRelease release_with_modes(
    const TestSigner& signer, const std::vector<std::pair<mv::release::testing::TestFile, unsigned>>& files) {
    mv::game::testing::GameRelease r;
    mv::release::testing::TarWriter tar;
    for (const auto& [file, mode] : files) {
        r.files.push_back(file);
        tar.file(file.path, file.data, mode);
    }
    r.archive = mv::release::testing::zstd_frame(tar.finish());
    r.record = mv::release::testing::manifest_for(r.files);
    r.record.version = "1.4.0";
    r.record.build = 140;
    r.record.archive = {"marvolt-1.4.0.tar.zstd", r.archive.size(), mv::release::testing::sha256_hex(r.archive)};
    r.manifest = mv::release::testing::manifest_text(r.record);
    r.signature = signer.sign(r.manifest);
    return r;
}

struct Umask {
    mode_t saved;
    explicit Umask(mode_t mask) : saved(::umask(mask)) {}
    ~Umask() { ::umask(saved); }
};

}  // namespace

// The download folder on another file system than the game folder, as a player may have it: a rename from the
// staging folder fails there, and every file is copied into the game folder instead. The copies take the
// archive's modes whatever the mask, as the renamed files on one file system do. The other file system is the
// system's shared-memory tmpfs, which an unprivileged test can write to; without one apart from the temporary
// folder the test has nothing to show.
TEST(ConsoleGameJob, AGamePlacedFromAnotherFileSystemHasTheArchivesModes) {
    const fs::path shm = "/dev/shm";
    struct stat shm_st {
    }, tmp_st{};
    if (::stat(shm.c_str(), &shm_st) != 0 || ::access(shm.c_str(), W_OK) != 0 ||
        ::stat(fs::temp_directory_path().c_str(), &tmp_st) != 0 || shm_st.st_dev == tmp_st.st_dev)
        GTEST_SKIP() << "no file system apart from the temporary folder's at " << shm;
    const std::vector<std::pair<mv::release::testing::TestFile, unsigned>> files = {
        {{"Marvolt.exe", "#!/bin/sh\necho game\n"}, 0755},
        {{"lib/core.dll", std::string(300000, 'c')}, 0644},
        {{"bin/helper", "#!/bin/sh\n"}, 0755},
        {{"data/pack.bin", "pack data"}, 0644},
    };
    for (const mode_t mask : {0077, 0027}) {
        SCOPED_TRACE(fmt::format("mask {:03o}", mask));
        GameWorld g;
        mv::game::testing::serve_release(g.releases, release_with_modes(g.signer, files));
        g.w.env["MARVOLT_SKIP_ASSETS"] = "1";
        const fs::path downloads = shm / fmt::format("mv-placement-{}-{:o}", ::getpid(), mask);
        fs::remove_all(downloads);
        fs::create_directory(downloads);
        fs::create_directories(g.w.root / "home");
        fs::create_directory_symlink(downloads, g.w.root / "home" / "downloads");

        mv::launcher::testing::ConsoleRun r;
        {
            Umask umask(mask);
            r = g.w.run({"install"});
        }
        fs::remove_all(downloads);
        ASSERT_EQ(r.code, 0) << r.err;
        for (const auto& [file, mode] : files) {
            const fs::path placed = g.w.game_dir() / file.path;
            struct stat st {};
            ASSERT_EQ(::stat(placed.c_str(), &st), 0) << file.path;
            EXPECT_EQ(st.st_dev, tmp_st.st_dev) << file.path << " was not copied into the game folder";
            EXPECT_EQ(st.st_mode & 07777, mode) << file.path;
            EXPECT_EQ(mv::read_file(placed).value_or(""), file.data) << file.path;
        }
    }
}
#endif

// The fake game is a shell script: these cases run on Linux, where the Windows build's process start is
// covered by the platform tests.
#ifndef _WIN32
namespace {

// The release's program as an installation leaves it: its signed record beside it, under a key the console of
// `w` trusts.
void record_release(ConsoleWorld& w) {
    static const TestSigner signer;
    mv::release::testing::record_installed(w.game_dir(), signer);
    w.overrides.release_key = signer.public_key;
}

// A game that writes its arguments and some of its environment to `report` and exits with 7, installed in the
// game folder of `w`.
void install_fake_game(ConsoleWorld& w, const fs::path& report) {
    const fs::path exe = w.game_dir() / "Marvolt.exe";
    fs::create_directories(exe.parent_path());
    ASSERT_TRUE(mv::write_file(exe,
                               "#!/bin/sh\n"
                               "{ for a in \"$@\"; do echo \"arg $a\"; done; echo \"id $MIREVANE_MS_CLIENT_ID\";"
                               " echo \"width $MARVOLT_WIDTH\"; echo \"data $MARVOLT_DATA_DIR\"; } > '" +
                                   report.string() +
                                   "'\n"
                                   "exit 7\n",
                               0755)
                    .has_value());
    record_release(w);
}

}  // namespace

TEST(ConsolePlay, StartsTheGameWithTheProfileAndReturnsItsExitCode) {
    ConsoleWorld w;
    install_fake_game(w, w.root / "report.txt");
    w.env["MIREVANE_MS_CLIENT_ID"] = "0123456789abcdef";
    w.write_config(ConfigOf().profiles({{"Only", "mc.example:25565", "Alex", false}}));
    auto r = w.run({"play"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 7);
    EXPECT_EQ(r.out, "Launching Only (mc.example:25565)\u2026\n");
    EXPECT_EQ(mv::read_file(w.root / "report.txt").value_or(""),
              "arg --connect\narg mc.example:25565\narg --name\narg Alex\nid 0123456789abcdef\nwidth 1280\n"
              "data " +
                  w.data().string() + "\n");
    EXPECT_EQ(w.config().last, "Only");
}

// The program itself, started from the folder its relative folders are under, as a player's shell might:
// the game, which runs in its own folder, gets the same folders as absolute paths.
TEST(ConsolePlay, RelativeFoldersReachTheGameAbsolute) {
    ConsoleWorld w;
    const fs::path exe = w.game_dir() / "Marvolt.exe";
    fs::create_directories(exe.parent_path());
    ASSERT_TRUE(mv::write_file(exe,
                               "#!/bin/sh\n"
                               "printf 'home %s\\nauth %s\\ndata %s\\n' \"$MARVOLT_HOME\" \"$MARVOLT_AUTH_DIR\" "
                               "\"$MARVOLT_DATA_DIR\" > '" +
                                   (w.root / "report.txt").string() + "'\nexit 7\n",
                               0755)
                    .has_value());
    w.write_config(ConfigOf().profiles({{"Only", "", "Alex", false}}));

    mv::platform::ProcessSpec spec;
    spec.program = MV_LAUNCHER_EXE;
    spec.args = {"play"};
    spec.working_dir = w.root;
    spec.env = {{"MARVOLT_HOME", "home"},
                {"MARVOLT_DATA_DIR", "data"},
                {"HOME", w.env["HOME"]},
                {"XDG_CONFIG_HOME", w.env["XDG_CONFIG_HOME"]},
                {"XDG_RUNTIME_DIR", mv::fakes::own_runtime_dir()},
                // The player's own program: the built launcher trusts no record a test could sign.
                {"MARVOLT_GAME_EXE", exe.string()}};
    auto child = mv::platform::start_process(spec);
    ASSERT_TRUE(child.has_value()) << child.error().display();
    auto code = (*child)->wait(std::nullopt);
    ASSERT_TRUE(code.has_value()) << code.error().display();
    EXPECT_EQ(*code, 7);

    // The folder the program started in as the system names it, links resolved.
    const fs::path root = fs::canonical(w.root);
    const std::string home = (root / "home").string(), data = (root / "data").string();
    EXPECT_EQ(mv::read_file(w.root / "report.txt").value_or(""),
              fmt::format("home {}\nauth {}\ndata {}\n", home, data, data));
    EXPECT_NE(mv::read_file(w.data() / "logs" / "launcher.log").value_or("").find("start, data folder " + data + "\n"),
              std::string::npos);
}

TEST(ConsolePlay, OnlineProfileWithAnAccountPassesOnline) {
    ConsoleWorld w;
    install_fake_game(w, w.root / "report.txt");
    ASSERT_TRUE(
        mv::auth::save_auth_file(w.data() / "auth.json", {"id", "refresh", "Steve", "uuid"}, *w.protector).has_value());
    w.write_config(ConfigOf().profiles({{"A", "a:1", "x", false}, {"P", "p:2", "Steve", true}}).last("A"));
    auto r = w.run({"play", "P"});
    EXPECT_EQ(r.code, 7) << r.err;
    EXPECT_EQ(
        mv::read_file(w.root / "report.txt").value_or(""),
        "arg --connect\narg p:2\narg --online\nid 16851121210d3779\nwidth 1280\ndata " + w.data().string() + "\n");
    EXPECT_EQ(w.config().last, "P");
}

// The window's offline dialog saves profiles without a server: the game then opens at its menu.
TEST(ConsolePlay, AProfileWithoutAServerConnectsNowhere) {
    ConsoleWorld w;
    install_fake_game(w, w.root / "report.txt");
    w.write_config(ConfigOf().profiles({{"Solo", "", "Alex", false}}));
    auto r = w.run({"play"});
    EXPECT_EQ(r.code, 7) << r.err;
    EXPECT_EQ(mv::read_file(w.root / "report.txt").value_or(""),
              "arg --name\narg Alex\nid 16851121210d3779\nwidth 1280\ndata " + w.data().string() + "\n");
}

TEST(ConsolePlay, RefusalsBeforeTheGameStarts) {
    const std::string kNoProfile = "no profile selected (MarvoltLauncher list / add)\n";
    struct Case {
        const char* what;
        home::Config config;
        std::vector<std::string> args;
        bool game_present;
        std::string err;
    };
    const home::Profile a{"A", "a:1", "x", false}, b{"B", "b:1", "y", false};
    const std::vector<Case> cases = {
        {"no profiles", {}, {"play"}, true, kNoProfile},
        {"two profiles, no last", ConfigOf().profiles({a, b}), {"play"}, true, kNoProfile},
        {"last names none of two", ConfigOf().profiles({a, b}).last("Gone"), {"play"}, true, kNoProfile},
        {"a name that matches nothing", ConfigOf().profiles({a}), {"play", "a"}, true, kNoProfile},
        {"online without account",
         ConfigOf().profiles({{"Pro", "p:1", "Steve", true}}),
         {"play"},
         true,
         "profile \u201cPro\u201d uses a Microsoft account and you are not signed in (MarvoltLauncher login)\n"},
    };
    for (const auto& c : cases) {
        ConsoleWorld w;
        if (c.game_present) install_fake_game(w, w.root / "report.txt");
        w.write_config(c.config);
        const std::string before = w.config_text();
        auto r = w.run(c.args);
        EXPECT_EQ(r.code, 2) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(w.config_text(), before) << c.what;
        EXPECT_FALSE(fs::exists(w.root / "report.txt")) << c.what;
    }
}

TEST(ConsolePlay, MissingGameNamesThePath) {
    ConsoleWorld w;
    w.write_config(ConfigOf().profiles({{"A", "a:1", "x", false}}));
    auto r = w.run({"play"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, fmt::format("game not found: {} (install it with MarvoltLauncher install, or give its path with "
                                 "MarvoltLauncher game <path>)\n",
                                 (w.game_dir() / "Marvolt.exe").string()));
}

TEST(ConsolePlay, LauncherPathFailureHasItsContext) {
    ConsoleWorld w;
    w.write_config(ConfigOf().profiles({{"A", "a:1", "x", false}}));
    w.overrides.current_executable = []() -> mv::Result<fs::path> { return mv::fail("no such process"); };
    auto r = w.run({"play"});
    EXPECT_EQ(r.err, "launcher path: no such process\n");
}

TEST(ConsolePlay, LastIsStoredEvenWhenTheEnvironmentFails) {
    ConsoleWorld w;
    install_fake_game(w, w.root / "report.txt");
    w.write_config(ConfigOf().profiles({{"A", "a:1", "x", false}, {"B", "b:1", "y", false}}).last("A").settings([] {
        home::LauncherSettings s;
        s.game_dir = "relative/folder";
        return s;
    }()));
    auto r = w.run({"play", "B"});  // a game folder that is no absolute path fails the game's environment
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "The game directory must be an absolute path\n");
    EXPECT_EQ(w.config().last, "B");
}

TEST(ConsolePlay, AStartFailureNamesTheExecutable) {
    ConsoleWorld w;
    const fs::path exe = w.game_dir() / "Marvolt.exe";
    fs::create_directories(exe.parent_path());
    ASSERT_TRUE(mv::write_file(exe, "not a program", 0755).has_value());
    record_release(w);
    w.write_config(ConfigOf().profiles({{"A", "a:1", "x", false}}));
    auto r = w.run({"play"});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(r.err.starts_with(fmt::format("launching {}: ", exe.string()))) << r.err;
}
#endif

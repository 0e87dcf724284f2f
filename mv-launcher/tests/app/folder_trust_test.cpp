// The start's look at the launcher's folders, through the real program run by a player who is not the
// test's user, with the folders and the folder above them owned and opened as each row says.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/player_process.hpp"

namespace mv::launcher::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using player_process::kOther;
using player_process::kPlayer;

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return static_cast<unsigned>(st.st_mode & 07777);
}

void make_folder(const fs::path& path, uid_t owner, unsigned mode) {
    fs::create_directories(path);
    player_process::chown_to(path, owner);
    ::chmod(path.c_str(), mode);
}

// A player's machine in a fresh folder: their own home and configuration folders, and the folder that
// holds the launcher's (`above/home`, home and data folder in one), owned and opened as a row says.
struct Machine {
    fs::path base;
    fs::path above;
    fs::path home;
    std::map<std::string, std::string> env;

    Machine() {
        char name[] = "/tmp/mv-trust-XXXXXX";
        base = ::mkdtemp(name);
        make_folder(base, kPlayer, 0755);
        make_folder(base / "user", kPlayer, 0700);
        above = base / "above";
        home = above / "home";
        env = {
            {"PATH", "/usr/bin:/bin"},
            {"HOME", (base / "user").string()},
            {"XDG_CONFIG_HOME", (base / "user" / "config").string()},
            {"MARVOLT_HOME", home.string()},
            {"MARVOLT_NO_UPDATE", "1"},
            {"MARVOLT_DISCORD_CLIENT_ID", ""},
            {"LANG", "C.UTF-8"},
        };
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "DISPLAY", "XAUTHORITY"})
            if (const char* value = std::getenv(name)) env[name] = value;
    }
    ~Machine() {
        std::error_code ec;
        fs::remove_all(base, ec);
    }

    player_process::Outcome list() {
        return player_process::run_as(kPlayer, player_process::player_copy_of(MV_LAUNCHER_EXE), {"list"}, env,
                                      base / "out", 120s);
    }
    std::string log() const { return player_process::read_all(home / "logs" / "launcher.log"); }
};

enum class Home { Folder, LinkToPlayers, LinkToOthers, OthersLink };
enum class Verdict { Kept, Narrowed, Refused };

struct Row {
    const char* name;
    uid_t above_owner;
    unsigned above_mode;
    uid_t home_owner;  // of the folder itself, or of the link's target
    unsigned home_mode;
    Home home;
    Verdict verdict;
    const char* names;  // what the refusal or the log line names: "home", "above" or "target"
};

constexpr uid_t kRoot = 0;

const Row kRows[] = {
    {"the player's 0700", kPlayer, 0755, kPlayer, 0700, Home::Folder, Verdict::Kept, ""},
    {"the player's 0755", kPlayer, 0755, kPlayer, 0755, Home::Folder, Verdict::Kept, ""},
    {"the player's 0775", kPlayer, 0755, kPlayer, 0775, Home::Folder, Verdict::Narrowed, "home"},
    {"the player's 0777", kPlayer, 0755, kPlayer, 0777, Home::Folder, Verdict::Narrowed, "home"},
    {"the player's 0777 above", kPlayer, 0777, kPlayer, 0700, Home::Folder, Verdict::Kept, "above"},
    {"another user's writable folder", kPlayer, 0755, kOther, 0777, Home::Folder, Verdict::Refused, "home"},
    {"another user's folder above", kOther, 0755, kPlayer, 0700, Home::Folder, Verdict::Refused, "above"},
    {"root's 0777 folder above", kRoot, 0777, kPlayer, 0700, Home::Folder, Verdict::Refused, "above"},
    {"root's sticky 1777 folder above, as /tmp", kRoot, 01777, kPlayer, 0700, Home::Folder, Verdict::Kept, ""},
    {"a link of the player's to a folder of theirs", kPlayer, 0755, kPlayer, 0777, Home::LinkToPlayers,
     Verdict::Narrowed, "target"},
    {"a link of the player's to another user's writable folder", kPlayer, 0755, kOther, 0777, Home::LinkToOthers,
     Verdict::Refused, "target"},
    {"another user's link to a folder of the player's", kPlayer, 0755, kPlayer, 0700, Home::OthersLink,
     Verdict::Refused, "home"},
};

TEST(FolderTrust, TheStartLooksAtEachFolderAndEveryFolderAboveIt) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        Machine m;
        make_folder(m.above, row.above_owner, row.above_mode);
        fs::path real = m.home;
        if (row.home == Home::Folder) {
            make_folder(m.home, row.home_owner, row.home_mode);
        } else {
            real = m.base / "elsewhere";
            make_folder(real, row.home_owner, row.home_mode);
            fs::create_directory_symlink(real, m.home);
            player_process::chown_to(m.home, row.home == Home::OthersLink ? kOther : kPlayer);
        }
        const std::string named = std::string(row.names) == "above"    ? m.above.string()
                                  : std::string(row.names) == "target" ? real.string()
                                                                       : m.home.string();

        const auto run = m.list();
        if (row.verdict == Verdict::Refused) {
            EXPECT_EQ(run.code, 2) << run.output;
            EXPECT_NE(run.output.find(named), std::string::npos) << run.output;
            EXPECT_TRUE(fs::is_empty(real)) << "nothing is made in the launcher's folders";
            EXPECT_EQ(mode_of(real), row.home_mode);
            continue;
        }
        ASSERT_EQ(run.code, 0) << run.output;
        // A folder the start closes is gone through and left the player's alone.
        const unsigned expected = row.verdict == Verdict::Narrowed ? 0700u : row.home_mode;
        EXPECT_EQ(mode_of(real), expected);
        EXPECT_EQ(mode_of(real / "logs"), 0700u) << "a folder the launcher makes is the player's alone";
        const std::string log = player_process::read_all(real / "logs" / "launcher.log");
        if (row.verdict == Verdict::Narrowed)
            EXPECT_NE(log.find("made " + named + " private"), std::string::npos) << log;
        else if (std::string(row.names) == "above")
            EXPECT_NE(log.find("the folder " + named + " above"), std::string::npos) << log;
        else EXPECT_EQ(log.find(" private"), std::string::npos) << log;
    }
}

// A file system that keeps no modes (a FAT stick; here bindfs, which shows every folder 0777 and ignores
// chmod): the start says so in the log and goes on, the file layer still holding there.
TEST(FolderTrust, AFileSystemThatKeepsNoModesIsLoggedAndUsed) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    Machine m;
    make_folder(m.above, kPlayer, 0755);
    const fs::path backing = m.base / "backing";
    make_folder(backing, kPlayer, 0755);
    fs::create_directories(m.home);
    const std::string mount = "bindfs -o allow_other --chmod-ignore --perms=a+rwx -u " + std::to_string(kPlayer) +
                              " -g " + std::to_string(kPlayer) + " " + backing.string() + " " + m.home.string() +
                              " 2>/dev/null";
    if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "bindfs could not mount here (no FUSE)";
    const auto run = m.list();
    const std::string log = m.log();
    ::umount2(m.home.c_str(), MNT_DETACH);
    EXPECT_EQ(run.code, 0) << run.output;
    EXPECT_NE(log.find(m.home.string() + " is on a file system that keeps no modes"), std::string::npos) << log;
}

}  // namespace
}  // namespace mv::launcher::testing

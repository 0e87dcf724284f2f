// A file system that keeps no modes (a FAT stick, an NTFS drive a desktop mounted; here bindfs, which shows
// every file with the modes it is told and ignores chmod), met by the real program run by a player who is not
// the test's user: wherever such a folder refuses, the refusal names the mount options once, and a sign-in that
// the next start would refuse is refused before it asks anything.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "mv/fakes/auth_services.hpp"
#include "support/player_process.hpp"

namespace mv::launcher::testing::no_modes {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using player_process::kOther;
using player_process::kPlayer;
using player_process::make_folder;

constexpr const char* kMountOptions = "umask=077 (or dmask=077,fmask=177)";

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// The same line twice, or nothing.
std::string repeated_line(const std::string& text) {
    std::set<std::string> seen;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && !seen.insert(line).second) return line;
    return {};
}

// `backing` shown at `at` as `owner`'s, every file with `perms`, chmod ignored; without `perms`, a FUSE mount
// that keeps modes. Unmounted when it ends.
class NoModesMount {
public:
    NoModesMount(const fs::path& backing, const fs::path& at, const char* perms, uid_t owner = kPlayer) : at_(at) {
        fs::create_directories(at);
        const std::string shown =
            perms ? fmt::format("--chmod-ignore --perms={} -u {} -g {} ", perms, owner, owner) : std::string();
        mounted_ =
            std::system(fmt::format("bindfs -o allow_other {}{} {} 2>/dev/null", shown, backing.string(), at.string())
                            .c_str()) == 0;
    }
    ~NoModesMount() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    fs::path at_;
    bool mounted_ = false;
};

struct Machine : player_process::PlayerMachine {
    Machine() : PlayerMachine("mv-nomodes", fs::path("above") / "home") {}
    player_process::Outcome launcher(const std::vector<std::string>& args) {
        return launcher_at(MV_LAUNCHER_EXE, args);
    }
    // A folder of the player's to put behind a mount.
    fs::path backing(const char* name) {
        const fs::path folder = base / name;
        make_folder(folder, kPlayer, 0700);
        return folder;
    }
};

// Where the start refuses, the advice comes once, after the lines, and opens with its first option: the mount
// options where a file system keeps no modes (never a chmod that changes nothing there), else the move.
TEST(NoModes, EachRefusalNamesTheMountOptionsOnceAndOpensWithItsFirstOption) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    enum class Place {
        AboveOnDrive,
        HomeOnDrive,
        AboveOthers,
        AboveRootsOnDrive,
        AboveOnFuseThatKeepsModes,
        HomeRootsOnDrive
    };
    const struct {
        const char* name;
        Place place;
        const char* says;
        std::size_t mount_advice;  // how often the mount options are named
        const char* first_option;
    } rows[] = {
        {"a folder above the launcher's folders on a drive showing 0777", Place::AboveOnDrive,
         "above the launcher's folder", 1, "Mount the file system of"},
        {"the launcher's folders on a drive showing 0777", Place::HomeOnDrive,
         "are on a file system that keeps no modes", 1, "Mount the file system of"},
        {"another user's folder above", Place::AboveOthers, "belongs to the user", 0, "Move the home folder"},
        // Root's folder cannot be tried on: the chmod, and the mount options should it change nothing.
        {"root's folder above on a FUSE drive showing 0777", Place::AboveRootsOnDrive,
         "If a chmod changes nothing there, its file system keeps no modes.", 1, "Take their write permission away"},
        {"the launcher's folder root's on a FUSE drive showing 0777", Place::HomeRootsOnDrive,
         "belongs to root and can be written by", 1, "Take their write permission away"},
        // Tried on and given back: the chmod named is the fix.
        {"the player's 0777 folder above on a FUSE mount that keeps modes", Place::AboveOnFuseThatKeepsModes,
         "Take their write permission away (chmod go-w", 0, "Take their write permission away"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Machine m;
        std::optional<NoModesMount> drive;
        const fs::path above = m.base / "above";
        if (row.place == Place::AboveOthers) {
            make_folder(above, kOther, 0755);
            make_folder(m.home, kPlayer, 0700);
        } else if (row.place == Place::HomeRootsOnDrive) {
            make_folder(above, kPlayer, 0755);
            drive.emplace(m.backing("drive"), m.home, "a+rwx", 0);
            if (!drive->mounted()) GTEST_SKIP() << "bindfs could not mount here (no FUSE)";
        } else if (row.place == Place::AboveRootsOnDrive || row.place == Place::AboveOnFuseThatKeepsModes) {
            const fs::path backing = m.backing("drive");
            make_folder(m.base / "real", kPlayer, 0700);
            fs::create_directory_symlink(m.base / "real", backing / "home");
            player_process::chown_to(backing / "home", kPlayer);
            const bool keeps = row.place == Place::AboveOnFuseThatKeepsModes;
            ::chmod(backing.c_str(), 0777);
            drive.emplace(backing, above, keeps ? nullptr : "a+rwx", keeps ? kPlayer : 0);
            if (!drive->mounted()) GTEST_SKIP() << "bindfs could not mount here (no FUSE)";
        } else {
            const fs::path backing = m.backing("drive");
            const fs::path home = row.place == Place::HomeOnDrive ? backing : backing / "home";
            for (const char* name : {"game", "versions", "assets", "logs", "cache", "skins"})
                make_folder(home / name, kPlayer, 0700);
            make_folder(home, kPlayer, 0700);
            drive.emplace(backing, row.place == Place::HomeOnDrive ? m.home : above, "a+rwx");
            if (!drive->mounted()) GTEST_SKIP() << "bindfs could not mount here (no FUSE)";
        }
        const auto run = m.launcher({"list"});
        EXPECT_EQ(run.code, 2) << run.output;
        EXPECT_NE(run.output.find(row.says), std::string::npos) << run.output;
        EXPECT_EQ(count(run.output, kMountOptions), row.mount_advice) << run.output;
        if (row.place == Place::AboveOnDrive || row.place == Place::HomeOnDrive)
            for (const char* chmod : {"chmod go-w", "chmod +t"})
                EXPECT_EQ(run.output.find(chmod), std::string::npos) << "no chmod that changes nothing: " << run.output;
        EXPECT_EQ(count(run.output, "ove the home folder to a folder of yours"), 1u) << run.output;
        EXPECT_EQ(repeated_line(run.output), "") << run.output;
        const auto first = run.output.find(row.first_option);
        ASSERT_NE(first, std::string::npos) << run.output;
        EXPECT_LT(first, run.output.find("Alternatively")) << run.output;
        struct stat st {};
        if (row.place == Place::AboveOnFuseThatKeepsModes && ::stat(above.c_str(), &st) == 0)
            EXPECT_EQ(st.st_mode & 07777, 0777u) << "what the look tried it gave back";
    }
}

// The game's program behind a folder on a drive that shows every file 0777: `play` names the mount options, not
// a chmod that exits 0 and changes nothing, and runs nothing.
TEST(NoModes, PlayNamesTheMountOptionsForAFolderOnTheGamesWay) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    Machine m;
    make_folder(m.base / "above", kPlayer, 0755);
    ASSERT_EQ(m.launcher({"list"}).code, 0);
    const fs::path backing = m.backing("drive");
    make_folder(backing / "Games", kPlayer, 0755);
    const fs::path mark = m.base / "user" / "ran";
    std::ofstream(backing / "Games" / "run.sh") << "#!/bin/sh\ntouch '" << mark.string() << "'\n";
    player_process::chown_to(backing / "Games" / "run.sh", kPlayer);
    NoModesMount drive(backing, m.base / "drive", "a+rwx");
    if (!drive.mounted()) GTEST_SKIP() << "bindfs could not mount here (no FUSE)";
    const fs::path game = m.base / "drive" / "Games" / "run.sh";
    ASSERT_EQ(m.launcher({"add", "Mine", "--server", "127.0.0.1:25565", "--user", "Steve"}).code, 0);
    ASSERT_EQ(m.launcher({"game", game.string()}).code, 0);

    const auto played = m.launcher({"play"});
    EXPECT_EQ(played.code, 2) << played.output;
    EXPECT_NE(played.output.find(game.string() + " was not started: "), std::string::npos) << played.output;
    EXPECT_NE(played.output.find("its file system keeps no modes"), std::string::npos) << played.output;
    EXPECT_EQ(count(played.output, kMountOptions), 1u) << played.output;
    EXPECT_EQ(played.output.find("chmod go-w"), std::string::npos) << played.output;
    EXPECT_FALSE(fs::exists(mark)) << "nothing ran";
}

// `login` asks first whether the account it would store stays the player's: where the key (or, under a key
// others may read, the account) would show others' read on a file system that keeps no modes, it refuses
// before any request, and the next start goes on; a key in a folder that keeps modes lets it sign in.
TEST(NoModes, SignInRefusesBeforeAskingAnythingWhereTheNextStartWouldRefuseIt) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    const struct {
        const char* name;
        bool key_on_drive;
    } rows[] = {
        {"the home folder and the key's on a drive showing 0755", true},
        {"the home folder on the drive, the key in a folder that keeps modes", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Machine m;
        make_folder(m.base / "above", kPlayer, 0755);
        const fs::path backing = m.backing("drive");
        NoModesMount drive(backing, m.home, "a+rX");
        if (!drive.mounted()) GTEST_SKIP() << "bindfs could not mount here (no FUSE)";
        if (row.key_on_drive) m.env["XDG_CONFIG_HOME"] = (m.home / "config").string();

        fakes::FakeMicrosoftSignIn microsoft{fakes::MicrosoftKind::Live, "16851121210d3779"};
        fakes::FakeXboxUser user;
        fakes::FakeXsts xsts;
        fakes::FakeMinecraftServices mc;
        m.env["MARVOLT_MS_LIVE_BASE"] = microsoft.base();
        m.env["MARVOLT_XBL_USER_BASE"] = user.base();
        m.env["MARVOLT_XBL_XSTS_BASE"] = xsts.base();
        m.env["MARVOLT_MC_SERVICES_BASE"] = mc.base();
        microsoft.device_code({fakes::FakeMicrosoftSignIn::code("ABCD-1234", "device-1", 1)});
        microsoft.device_token("device-1", {fakes::FakeMicrosoftSignIn::token("ms-access", "ms-refresh")});
        user.authenticate("ms-access", {fakes::FakeXboxUser::token("xbl-user-token", "uhs-1")});
        xsts.authorize("xbl-user-token", {fakes::FakeXsts::token("xsts-token", "uhs-1")});
        mc.login_with_xbox("uhs-1", "xsts-token", {fakes::FakeMinecraftServices::login("mc-access")});
        mc.profile("mc-access",
                   {fakes::FakeMinecraftServices::profile_answer("069a79f444e94726a5befca90e38aaf5", "Steve")});

        ASSERT_EQ(m.launcher({"list"}).code, 0);
        const auto login = m.launcher({"login"});
        if (row.key_on_drive) {
            EXPECT_EQ(login.code, 2) << login.output;
            EXPECT_NE(login.output.find("protect.key would hold a secret that others may read"), std::string::npos)
                << login.output;
            EXPECT_EQ(count(login.output, kMountOptions), 1u) << login.output;
            EXPECT_NE(login.output.find("Alternatively, set XDG_CONFIG_HOME"), std::string::npos) << login.output;
            EXPECT_EQ(repeated_line(login.output), "") << login.output;
            EXPECT_EQ(microsoft.server().requests().size(), 0u) << "nothing was asked of the sign-in service";
            EXPECT_FALSE(fs::exists(backing / "auth.json"));
            EXPECT_FALSE(fs::exists(backing / "config" / "marvolt" / "protect.key"));
        } else {
            EXPECT_EQ(login.code, 0) << login.output;
            EXPECT_NE(login.output.find("Signed in as Steve"), std::string::npos) << login.output;
        }
        const auto next = m.launcher({"list"});
        EXPECT_EQ(next.code, 0) << "the next start goes on: " << next.output;
        EXPECT_NE(next.output.find(row.key_on_drive ? "not signed in" : "Steve"), std::string::npos) << next.output;
    }
}

// The account sealed under a key nobody else can read may lie on a drive that shows every file 0644: the first
// start gives it (and the files the launcher reads) a new file there all the same, and the log never calls one
// the player's alone, which nothing on that drive is.
TEST(NoModes, ANewFileOnADriveWithoutModesIsNotCalledYoursAlone) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    const auto players = [](const fs::path& path, const std::string& bytes) {
        std::ofstream(path) << bytes;
        player_process::chown_to(path, kPlayer);
        ::chmod(path.c_str(), 0600);
    };
    Machine m;
    make_folder(m.base / "above", kPlayer, 0755);
    const fs::path key = m.base / "user" / "config" / "marvolt" / "protect.key";
    make_folder(key.parent_path().parent_path(), kPlayer, 0700);
    make_folder(key.parent_path(), kPlayer, 0700);
    players(key, std::string(32, 'k'));
    const fs::path backing = m.backing("drive");
    players(backing / "auth.json", R"({"sealed":"as the player left it"})");
    players(backing / "launcher.json", R"({"profiles": []})");
    NoModesMount drive(backing, m.home, "a+rX");
    if (!drive.mounted()) GTEST_SKIP() << "bindfs could not mount here (no FUSE)";

    const auto run = m.launcher({"list"});
    ASSERT_EQ(run.code, 0) << run.output;
    const std::string log = player_process::read_all(m.home / "logs" / "launcher.log");
    for (const char* name : {"auth.json", "launcher.json"}) {
        SCOPED_TRACE(name);
        const std::string gave = "gave " + (m.home / name).string() + " a new file";
        EXPECT_NE(log.find(gave + ", as "), std::string::npos) << log;
        EXPECT_EQ(log.find(gave + " of yours alone"), std::string::npos) << log;
    }
    EXPECT_NE(log.find("the file system there keeps no modes, so others may read the new one as they could the old"),
              std::string::npos)
        << log;
    EXPECT_EQ(player_process::read_all(backing / "auth.json"), R"({"sealed":"as the player left it"})");
}

}  // namespace
}  // namespace mv::launcher::testing::no_modes

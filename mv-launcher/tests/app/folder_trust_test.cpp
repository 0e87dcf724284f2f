// The start's look at the launcher's folders, through the real program run by a player who is not the
// test's user, with the folders and the folder above them owned and opened as each row says.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <fmt/format.h>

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

using player_process::make_folder;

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
        env = player_process::player_env(base, home, {"DISPLAY", "XAUTHORITY"});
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

enum class Home { Folder, LinkToPlayers, LinkToOthers, OthersLink, ReadOnlyInstall, ThroughDotDot };
enum class Verdict { Kept, Narrowed, Refused };
// The group of the folder above: the player's own (a gid no entry names and no other user has), the same
// gid once an entry lists another member, or another user's group that the player is not in.
enum class Group { Players, Shared, Others };

struct Row {
    const char* name;
    uid_t above_owner;
    unsigned above_mode;
    uid_t home_owner;  // of the folder itself, or of the link's target
    unsigned home_mode;
    Home home;
    Verdict verdict;
    const char* names;     // what the refusal or the log line names: "home", "above" or "target"
    const char* fix = "";  // what the refusal says to run, "{}" standing for the folder named
    Group group = Group::Players;
    // An access list set on the folder above or on the home folder (setfacl -m), "{other}" and "{player}"
    // standing for the users' ids.
    const char* above_list = "";
    const char* home_list = "";
    const char* says = "";  // in the refusal, or in the log of a start
    unsigned after = 0700;  // the home folder's mode once narrowed
};

constexpr uid_t kRoot = 0;

const Row kRows[] = {
    {"the player's 0700", kPlayer, 0755, kPlayer, 0700, Home::Folder, Verdict::Kept, ""},
    {"the player's 0755", kPlayer, 0755, kPlayer, 0755, Home::Folder, Verdict::Narrowed, "home"},
    {"the player's 0775", kPlayer, 0755, kPlayer, 0775, Home::Folder, Verdict::Narrowed, "home"},
    {"the player's 0777", kPlayer, 0755, kPlayer, 0777, Home::Folder, Verdict::Narrowed, "home"},
    {"the player's 06777", kPlayer, 0755, kPlayer, 06777, Home::Folder, Verdict::Narrowed, "home"},
    {"the player's 0755, named through ..", kPlayer, 0755, kPlayer, 0755, Home::ThroughDotDot, Verdict::Narrowed,
     "home"},
    {"the player's 0777 above", kPlayer, 0777, kPlayer, 0700, Home::Folder, Verdict::Refused, "above", "chmod go-w {}"},
    {"the player's 0775 above, the group theirs alone", kPlayer, 0775, kPlayer, 0700, Home::Folder, Verdict::Kept, ""},
    {"the player's 0775 above, the group shared", kPlayer, 0775, kPlayer, 0700, Home::Folder, Verdict::Refused, "above",
     "chmod go-w {}", Group::Shared, "", "", "can be written by other members of the group mv-trust-shared"},
    {"the player's 0775 above, a group the player is not in", kPlayer, 0775, kPlayer, 0700, Home::Folder,
     Verdict::Refused, "above", "chmod go-w {}", Group::Others, "", "",
     "can be written by the members of the group with gid 4242"},
    // ls -l shows 0775 under the player's own group: the group bits are the list's mask.
    {"an access list on the folder above lets another user write", kPlayer, 0755, kPlayer, 0700, Home::Folder,
     Verdict::Refused, "above", "setfacl -x u:{other} {}", Group::Players, "u:{other}:rwx", "",
     "can be written by the user with uid 4242 through the access list"},
    {"an access list on the folder above lets another group write", kPlayer, 0755, kPlayer, 0700, Home::Folder,
     Verdict::Refused, "above", "setfacl -x g:{other} {}", Group::Players, "g:{other}:rwx"},
    {"an access list on the folder above names the player", kPlayer, 0755, kPlayer, 0700, Home::Folder, Verdict::Kept,
     "", "", Group::Players, "u:{player}:rwx"},
    {"an access list on the folder above whose mask takes the write away", kPlayer, 0755, kPlayer, 0700, Home::Folder,
     Verdict::Kept, "", "", Group::Players, "u:{other}:rwx,m::r-x"},
    {"the player's 0555, made read-only by them", kPlayer, 0755, kPlayer, 0555, Home::Folder, Verdict::Narrowed, "home",
     "", Group::Players, "", "", "", 0500},
    {"the player's 0700 with an access list for another user", kPlayer, 0755, kPlayer, 0700, Home::Folder,
     Verdict::Narrowed, "home", "", Group::Players, "", "u:{other}:rwx,d:u:{other}:rwx",
     "its access list let the user with uid 4242 in"},
    // The mask lets the named entry do nothing (ls -l shows 0700), but what is made inside would inherit the
    // default entry.
    {"the player's 0700 whose access list opens only what is made in it", kPlayer, 0755, kPlayer, 0700, Home::Folder,
     Verdict::Narrowed, "home", "", Group::Players, "", "u:{other}:---,d:u:{other}:rwx",
     "it had an access list of its own"},
    {"another user's writable folder", kPlayer, 0755, kOther, 0777, Home::Folder, Verdict::Refused, "home"},
    {"another user's folder above", kOther, 0755, kPlayer, 0700, Home::Folder, Verdict::Refused, "above"},
    {"root's 0777 folder above", kRoot, 0777, kPlayer, 0700, Home::Folder, Verdict::Refused, "above", "chmod +t {}"},
    {"root's sticky 1777 folder above, as /tmp", kRoot, 01777, kPlayer, 0700, Home::Folder, Verdict::Kept, ""},
    {"root's read-only install", kPlayer, 0755, kRoot, 0755, Home::ReadOnlyInstall, Verdict::Kept, ""},
    {"a link of the player's to a folder of theirs", kPlayer, 0755, kPlayer, 0777, Home::LinkToPlayers,
     Verdict::Narrowed, "target"},
    {"a link of the player's to another user's writable folder", kPlayer, 0755, kOther, 0777, Home::LinkToOthers,
     Verdict::Refused, "target"},
    // Only root could make another user's link the player's: removing it is what the player can do.
    {"another user's link to a folder of the player's", kPlayer, 0755, kPlayer, 0700, Home::OthersLink,
     Verdict::Refused, "home", "", Group::Players, "", "", "Remove the link, if the folder that holds it lets you."},
};

// A group entry for the player's gid that lists another member, while it lives.
class SharedPlayerGroup {
public:
    SharedPlayerGroup() {
        remove();
        made_ = std::system(("groupadd -g " + std::to_string(kPlayer) + " -U daemon " + kName).c_str()) == 0;
    }
    ~SharedPlayerGroup() {
        if (made_) remove();
    }
    bool made() const { return made_; }

private:
    static constexpr const char* kName = "mv-trust-shared";
    static void remove() { (void)std::system((std::string("groupdel ") + kName + " 2>/dev/null").c_str()); }
    bool made_ = false;
};

std::string filled(std::string pattern, const std::string& folder) {
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{other}", std::to_string(kOther)},
                                      {"{player}", std::to_string(kPlayer)},
                                      {"{}", folder}})
        for (auto at = pattern.find(mark); at != std::string::npos; at = pattern.find(mark))
            pattern.replace(at, mark.size(), value);
    return pattern;
}

// False where the file system keeps no access lists.
bool set_list(const fs::path& folder, const char* list) {
    if (!*list) return true;
    return std::system(("setfacl -m " + filled(list, "") + " " + folder.string() + " 2>/dev/null").c_str()) == 0;
}

bool has_attribute(const fs::path& path, const char* name) { return ::getxattr(path.c_str(), name, nullptr, 0) >= 0; }

// Each refusal's advice, followed, gets the start going.
TEST(FolderTrust, TheStartLooksAtEachFolderAndEveryFolderAboveIt) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    std::string no_lists;
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        Machine m;
        make_folder(m.above, row.above_owner, row.above_mode);
        if (row.group == Group::Others) (void)::lchown(m.above.c_str(), static_cast<uid_t>(-1), kOther);
        fs::path real = m.home;
        if (row.home == Home::Folder || row.home == Home::ReadOnlyInstall) {
            make_folder(m.home, row.home_owner, row.home_mode);
        } else if (row.home == Home::ThroughDotDot) {
            make_folder(m.home, row.home_owner, row.home_mode);
            make_folder(m.home / "inner", row.home_owner, 0755);
            m.env["MARVOLT_HOME"] = (m.home / "inner" / "..").string();
        } else {
            real = m.base / "elsewhere";
            make_folder(real, row.home_owner, row.home_mode);
            fs::create_directory_symlink(real, m.home);
            player_process::chown_to(m.home, row.home == Home::OthersLink ? kOther : kPlayer);
        }
        if (!set_list(m.above, row.above_list) || !set_list(real, row.home_list)) {
            no_lists += std::string(no_lists.empty() ? "" : "; ") + row.name;
            continue;
        }
        // What the once-over takes out of use shows that it went through the folder.
        const bool planted = *row.home_list != '\0';
        if (planted) {
            std::ofstream(real / "launcher.json") << R"({"game_path": "/tmp/theirs"})";
            player_process::chown_to(real / "launcher.json", kOther);
        }
        if (row.home == Home::ReadOnlyInstall)
            for (const char* name : {"game", "versions", "assets", "downloads", "logs", "cache", "resourcepacks",
                                     "shaderpacks", "screenshots", "skins"})
                make_folder(m.home / name, kRoot, 0755);
        std::optional<SharedPlayerGroup> shared;
        if (row.group == Group::Shared) {
            shared.emplace();
            if (!shared->made()) {
                ADD_FAILURE() << "groupadd could not make a group for the player's gid";
                continue;
            }
        }
        const std::string named = std::string(row.names) == "above"    ? m.above.string()
                                  : std::string(row.names) == "target" ? real.string()
                                                                       : m.home.string();

        const auto run = m.list();
        if (row.verdict == Verdict::Refused) {
            EXPECT_EQ(run.code, 2) << run.output;
            EXPECT_NE(run.output.find(named), std::string::npos) << run.output;
            EXPECT_NE(run.output.find(filled(row.fix, named)), std::string::npos) << run.output;
            EXPECT_NE(run.output.find(row.says), std::string::npos) << run.output;
            EXPECT_TRUE(fs::is_empty(real)) << "nothing is made in the launcher's folders";
            EXPECT_EQ(mode_of(real), row.home_mode);
            if (*row.fix && std::system(filled(row.fix, named).c_str()) == 0) {
                const auto followed = m.list();
                EXPECT_EQ(followed.code, 0) << "the advice followed: " << followed.output;
            }
            continue;
        }
        shared.reset();
        EXPECT_EQ(run.code, 0) << run.output;
        EXPECT_EQ(mode_of(real), row.verdict == Verdict::Narrowed ? row.after : row.home_mode);
        if (row.home == Home::ReadOnlyInstall) {
            EXPECT_EQ(mode_of(real / "logs"), 0755u) << "root's folders are used as they are";
            continue;
        }
        if ((row.after & 0200) == 0) {
            EXPECT_FALSE(fs::exists(real / "logs")) << "a folder made read-only stays so, and the start goes on";
            continue;
        }
        EXPECT_EQ(mode_of(real / "logs"), 0700u) << "a folder the launcher makes is the player's alone";
        EXPECT_FALSE(has_attribute(real, "system.posix_acl_access"));
        EXPECT_FALSE(has_attribute(real, "system.posix_acl_default"));
        if (planted) {
            struct stat st {};
            EXPECT_FALSE(::lstat((real / "launcher.json").c_str(), &st) == 0 && st.st_uid == kOther)
                << "the once-over went through the folder";
        }
        const std::string log = player_process::read_all(real / "logs" / "launcher.log");
        if (row.verdict == Verdict::Narrowed)
            EXPECT_NE(log.find(fmt::format("made {} private: {}", named, *row.says ? "" : "others could ")),
                      std::string::npos)
                << log;
        else EXPECT_EQ(log.find(" private"), std::string::npos) << log;
        EXPECT_NE(log.find(row.says), std::string::npos) << log;
    }
    if (!no_lists.empty()) GTEST_SKIP() << "the file system here keeps no access lists: " << no_lists;
}

// Each refusal names what moves the refused folder elsewhere, and that followed gets the start going.
TEST(FolderTrust, EachRefusalNamesTheVariablesThatMoveTheFoldersAndFollowingThemStarts) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;  // "{}" stands for a folder of another user's
        std::vector<std::string> named;          // each followed by setting it to a fresh folder of the player's
        std::vector<std::string> not_named;
    };
    const Case cases[] = {
        {"the home folder", {{"MARVOLT_HOME", "{}/home"}}, {"MARVOLT_HOME"}, {"XDG_CONFIG_HOME"}},
        {"the data folder",
         {{"MARVOLT_DATA_DIR", "{}/data"}},
         {"MARVOLT_DATA_DIR"},
         {"MARVOLT_HOME", "XDG_CONFIG_HOME"}},
        {"the key's folder", {{"XDG_CONFIG_HOME", "{}/config"}}, {"XDG_CONFIG_HOME"}, {"MARVOLT_"}},
        {"the default layout's",
         {{"MARVOLT_HOME", ""}, {"XDG_DATA_HOME", "{}/share"}},
         {"XDG_DATA_HOME"},
         {"XDG_CONFIG_HOME"}},
        {"a folder of another user's above the player's home",
         {{"MARVOLT_HOME", ""}, {"XDG_CONFIG_HOME", ""}, {"HOME", "{}/user"}},
         {"XDG_DATA_HOME", "XDG_CONFIG_HOME"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        const fs::path theirs = m.base / "theirs";
        make_folder(theirs, kOther, 0755);
        make_folder(theirs / "user", kPlayer, 0700);
        for (const auto& [name, value] : c.env) {
            if (value.empty()) m.env.erase(name);
            else m.env[name] = filled(value, theirs.string());
        }
        const auto refused = m.list();
        EXPECT_EQ(refused.code, 2) << refused.output;
        EXPECT_NE(refused.output.find(theirs.string()), std::string::npos) << refused.output;
        for (const auto& name : c.named) EXPECT_NE(refused.output.find(name), std::string::npos) << refused.output;
        for (const auto& name : c.not_named) EXPECT_EQ(refused.output.find(name), std::string::npos) << refused.output;

        for (const auto& name : c.named) m.env[name] = (m.base / "user" / ("fresh-" + name)).string();
        const auto followed = m.list();
        EXPECT_EQ(followed.code, 0) << followed.output;
    }
}

// The old data folder is looked at as the launcher's own before it is copied.
TEST(FolderTrust, TheOldFolderIsCopiedOnlyWhereItAndTheWayToItAreThePlayers) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    enum class Old { PlayersOpen, Others, UnderOthers };
    struct Case {
        const char* name;
        Old old;
        bool copied;
    };
    const Case cases[] = {
        {"the player's, 0777", Old::PlayersOpen, true},
        {"another user's", Old::Others, false},
        {"the player's, in another user's folder", Old::UnderOthers, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        m.env.erase("MARVOLT_HOME");
        const fs::path share = m.base / "user" / "share";
        m.env["XDG_DATA_HOME"] = share.string();
        make_folder(share, kPlayer, 0700);
        const fs::path old = share / "mirevane";
        fs::path real = old;
        if (c.old == Old::UnderOthers) {
            make_folder(m.base / "theirs", kOther, 0755);
            real = m.base / "theirs" / "mirevane";
            fs::create_directory_symlink(real, old);
            player_process::chown_to(old, kPlayer);
        }
        make_folder(real, c.old == Old::Others ? kOther : kPlayer, 0777);
        std::ofstream(real / "notes.txt") << "kept from the old launcher\n";
        player_process::chown_to(real / "notes.txt", c.old == Old::Others ? kOther : kPlayer);
        const fs::path data = share / ".marvolt";

        const auto run = m.list();
        EXPECT_EQ(run.code, 0) << run.output;
        const std::string log = player_process::read_all(data / "logs" / "launcher.log");
        EXPECT_EQ(fs::exists(data / "notes.txt"), c.copied) << log;
        if (c.copied) {
            EXPECT_EQ(mode_of(real), 0700u);
            EXPECT_NE(log.find("made " + old.string() + " private"), std::string::npos) << log;
            EXPECT_NE(log.find("copied 1 of 1 files from the old data folder"), std::string::npos) << log;
            continue;
        }
        EXPECT_EQ(mode_of(real), 0777u) << "a folder left out is not changed";
        EXPECT_FALSE(fs::exists(data / ".migrated")) << "a later start, the folder made safe, copies it";
        const auto line = log.find("the old data folder is not copied: ");
        ASSERT_NE(line, std::string::npos) << log;
        EXPECT_NE(log.find("belongs to the user with uid " + std::to_string(kOther), line), std::string::npos) << log;
    }
}

// A file system that keeps no modes (a FAT stick; here bindfs, which shows every folder with the modes it is
// told and ignores chmod). Where it shows others' write the start refuses with the mount options that make it
// the player's alone; where others may only read it is used as it is, gone through once and never again (the
// secret keeps its file, the web view's profile stays), unless a secret there is one others could read.
TEST(FolderTrust, AFileSystemThatKeepsNoModesRefusesWhatOthersCouldWriteAndIsGoneThroughOnce) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    const struct {
        const char* name;
        const char* perms;  // what bindfs shows on top of the real modes
        bool key_in_home;   // the key beside the data, where others may read it
        const char* refused;
    } cases[] = {
        {"every file shown 0777", "a+rwx", false, "lets others write there (mode 0777)"},
        {"shown 0755, the key in its own folder", "a+rX", false, nullptr},
        {"shown 0755, the key beside the data", "a+rX", true, "protect.key holds a secret that others may read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        make_folder(m.above, kPlayer, 0755);
        const fs::path backing = m.base / "backing";
        make_folder(backing, kPlayer, 0700);
        const auto plant = [](const fs::path& file, const std::string& bytes) {
            std::ofstream(file) << bytes;
            player_process::chown_to(file, kPlayer);
            ::chmod(file.c_str(), 0600);
        };
        plant(backing / "launcher.json", R"({"profiles": [["Mine", "127.0.0.1:25565", "Me", false]]})");
        plant(backing / "auth.json", "account");
        if (c.key_in_home) {
            plant(backing / "protect.key", "key");
        } else {
            make_folder(m.base / "user" / "config" / "marvolt", kPlayer, 0700);
            plant(m.base / "user" / "config" / "marvolt" / "protect.key", "key");
        }
        fs::create_directories(m.home);
        const std::string mount =
            fmt::format("bindfs -o allow_other --chmod-ignore --perms={} -u {} -g {} {} {} 2>/dev/null", c.perms,
                        kPlayer, kPlayer, backing.string(), m.home.string());
        if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "bindfs could not mount here (no FUSE)";
        struct Unmount {
            fs::path at;
            ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
        } unmount{m.home};

        const auto first = m.list();
        if (c.refused) {
            EXPECT_EQ(first.code, 2) << first.output;
            EXPECT_NE(first.output.find(c.refused), std::string::npos) << first.output;
            EXPECT_NE(first.output.find("umask=077 (or dmask=077,fmask=177)"), std::string::npos) << first.output;
            EXPECT_NE(first.output.find("MARVOLT_"), std::string::npos) << "the variable that moves it";
            EXPECT_NE(player_process::read_all(backing / "launcher.json").find("Mine"), std::string::npos)
                << "nothing set aside";
            continue;
        }
        ASSERT_EQ(first.code, 0) << first.output;
        const std::string said = m.home.string() + " is on a file system that keeps no modes";
        EXPECT_NE(m.log().find(said), std::string::npos) << m.log();
        const auto lines_said = [&] {
            std::size_t n = 0;
            const std::string log = m.log();
            for (auto at = log.find("keeps no modes"); at != std::string::npos; at = log.find("keeps no modes", at + 1))
                ++n;
            return n;
        };
        const std::size_t first_lines = lines_said();
        struct stat auth {};
        ASSERT_EQ(::lstat((backing / "auth.json").c_str(), &auth), 0);
        fs::create_directories(backing / "cache" / "webview");
        std::ofstream(backing / "cache" / "webview" / "cookies") << "session";
        for (int start = 2; start <= 3; ++start) {
            SCOPED_TRACE(start);
            const auto again = m.list();
            EXPECT_EQ(again.code, 0) << again.output;
            EXPECT_NE(again.output.find("Mine"), std::string::npos) << again.output;
            struct stat now {};
            EXPECT_EQ(::lstat((backing / "auth.json").c_str(), &now), 0);
            EXPECT_EQ(now.st_ino, auth.st_ino) << "no new file at every start";
            EXPECT_TRUE(fs::exists(backing / "cache" / "webview" / "cookies")) << "the web view's profile stays";
            EXPECT_EQ(lines_said(), first_lines) << "said once, by the once-over that went through it: " << m.log();
        }
    }
}

}  // namespace
}  // namespace mv::launcher::testing

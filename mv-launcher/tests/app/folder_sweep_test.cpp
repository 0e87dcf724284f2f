// The first start after the launcher's folders were open to everyone (an old build under umask 0 leaves them
// 0777), through the real program run by a player who is not the test's user, with another user's entries
// and the player's own planted as each row says: what the start leaves of each, what it logs, and what
// the other user can still reach afterwards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "builders.hpp"
#include "mv/auth/account_file.hpp"
#include "mv/common/crypto.hpp"
#include "mv/home/layout.hpp"
#include "mv/launcher/app/folder_sweep.hpp"
#include "mv/launcher/app/remade_rule.hpp"
#include "mv/platform/data_protection.hpp"
#include "mv/platform/private_tree.hpp"
#include "mv/release/installed.hpp"
#include "support/player_process.hpp"

namespace mv::launcher::testing::folder_sweep {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using player_process::kOther;
using player_process::kPlayer;

struct stat info_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) st.st_mode = 0;
    return st;
}
unsigned mode_of(const fs::path& path) { return info_of(path).st_mode & 07777; }
bool present(const fs::path& path) { return info_of(path).st_mode != 0; }

void own(const fs::path& path, uid_t owner, unsigned mode) {
    player_process::chown_to(path, owner);
    if (!fs::is_symlink(fs::symlink_status(path))) ::chmod(path.c_str(), mode);
}

using player_process::make_folder;

void make_file(const fs::path& path, uid_t owner, unsigned mode, const std::string& bytes) {
    std::ofstream(path) << bytes;
    own(path, owner, mode);
}

constexpr const char* kOthersConfig = R"({"profiles": [["Planted", "127.0.0.1:25565", "Planted", false]]})";

enum class Kind {
    File,
    Folder,
    Link,
    Key,      // a real protection key
    Account,  // auth.json with an account sealed under the key of the "key/protect.key" row
};
// What the first start leaves at the name: nothing (removed), the entry under its set-aside name, the entry
// as it was, or the player's entry kept and made private (`mode_after`). The player's own file that others could
// write and that the launcher does not make again gets a new file, the same bytes and only the owner's bits,
// and the start refuses once, naming it. A key others could read gets new random bytes, and the account is
// sealed again under them.
enum class After { Removed, SetAside, Left, Private, NewFile, NewKey, Sealed };

struct Plant {
    const char* path;  // below the test's folder: "home/..." (home and data folder in one), "key/..."
    Kind kind;
    uid_t owner;
    unsigned mode;
    After after;
    unsigned mode_after = 0;
};

// The home folder's fixed folders and the key's folder are the player's, 0777, made before these.
const Plant kPlants[] = {
    {"home/launcher.json", Kind::File, kOther, 0666, After::SetAside},
    {"home/notes.txt", Kind::File, kOther, 0666, After::SetAside},    // another user's, where the game writes
    {"home/options.txt", Kind::File, kPlayer, 0666, After::NewFile},  // the game's data folder is the home folder
    {"home/saves/w/level.dat", Kind::File, kPlayer, 0666, After::NewFile},
    {"home/game/installed.json", Kind::File, kOther, 0644, After::Removed},  // the release's own record
    {"home/game/world.pack", Kind::File, kOther, 0644, After::SetAside},     // not the release's
    {"home/game/mods", Kind::Folder, kOther, 0777, After::SetAside},
    {"home/game/run.sh.set-aside-1", Kind::File, kOther, 0755, After::Left},  // set aside before
    {"home/game/saves", Kind::Folder, kPlayer, 0777, After::Private, 0700},
    {"home/game/saves/world1/level.dat", Kind::File, kPlayer, 0666, After::NewFile},
    {"home/game/saves/world1/icon.png", Kind::File, kPlayer, 0644, After::Private, 0644},
    {"home/game/options.txt", Kind::File, kPlayer, 0666, After::NewFile},
    {"home/versions/26.3", Kind::Folder, kPlayer, 0777, After::Private, 0700},
    {"home/versions/26.3/26.3.json", Kind::File, kPlayer, 0755, After::Private, 0755},
    {"home/versions/26.3/26.3.jar", Kind::File, kPlayer, 0666, After::Removed},  // fetched again
    {"home/versions/26.4", Kind::Folder, kPlayer, 02555, After::Private, 0500},  // read-only: only others' bits go
    {"home/assets/objects/ab", Kind::Folder, kPlayer, 0777, After::Private, 0700},
    {"home/assets/objects/ab/ab12cd", Kind::File, kOther, 0644, After::Removed},
    {"home/assets/.complete.json", Kind::File, kPlayer, 0600, After::Removed},  // it vouched for the object
    {"home/cache/webview", Kind::Folder, kOther, 0777, After::SetAside},
    {"home/skins/steve.png", Kind::Link, kOther, 0777, After::SetAside},
    {"home/skins/alex.png", Kind::File, kPlayer, 0666, After::NewFile},
    {"home/logs/launcher.log", Kind::File, kOther, 0666, After::Removed},  // begun anew
    {"home/logs/2026-12-01-launcher-1.log", Kind::File, kPlayer, 0666, After::Removed},
    {"home/screenshots/shot.png", Kind::File, kPlayer, 0644, After::Private, 0644},
    {"home/auth.json", Kind::Account, kPlayer, 0644, After::Sealed},  // a secret others could read
    {"key/stray", Kind::File, kOther, 0644, After::SetAside},
    {"key/protect.key", Kind::Key, kPlayer, 0644, After::NewKey},
};

constexpr const char* kAccountName = "Steve";
constexpr const char* kIdentityName = "social-identity.json";

std::string bytes_of(const Plant& plant) {
    return std::string(plant.path) == "home/launcher.json" ? kOthersConfig : plant.path;
}

std::string aside_of(const fs::path& path) { return path.string() + ".set-aside-1"; }

// A Mojang version description as the launcher stores it, naming the asset index `index`.
std::string description_naming(const std::string& index) {
    return fmt::format(R"({{"assetIndex": {{"id": "{}", "sha1": "{}", "size": 10, "url": "https://x/i.json"}},
        "downloads": {{"client": {{"sha1": "{}", "size": 10, "url": "https://x/c.jar"}}}}}})",
                       index, std::string(40, 'a'), std::string(40, 'b'));
}

// A player's machine in a fresh folder: their home and configuration folders, the launcher's folders in
// `home` and the key's folder in `key` (the configuration folder's "marvolt"), everything planted.
struct Machine {
    fs::path base;
    fs::path home;
    fs::path key;
    fs::path link_target;  // another user's file that their link in skins/ points to
    std::map<std::string, std::string> env;

    explicit Machine(unsigned folder_mode = 0777) {
        char name[] = "/tmp/mv-sweep-XXXXXX";
        base = ::mkdtemp(name);
        make_folder(base, kPlayer, 0755);
        make_folder(base / "user", kPlayer, 0700);
        make_folder(base / "user" / "config", kPlayer, 0700);
        home = base / "home";
        key = base / "user" / "config" / "marvolt";
        make_folder(home, kPlayer, folder_mode);
        make_folder(key, kPlayer, folder_mode);
        for (const char* fixed : {"game", "versions", "assets", "downloads", "logs", "cache", "resourcepacks",
                                  "shaderpacks", "screenshots", "skins"})
            make_folder(home / fixed, kPlayer, folder_mode);
        link_target = base / "theirs.png";
        make_file(link_target, kOther, 0666, "their picture");
        env = player_process::player_env(base, home);
    }
    ~Machine() {
        std::error_code ec;
        fs::remove_all(base, ec);
    }

    fs::path at(const Plant& plant) const {
        const std::string rest = plant.path;
        return rest.starts_with("key/") ? key / rest.substr(4) : base / rest;
    }
    // The key as it was planted, kept where only the test reaches it.
    fs::path planted_key() const { return base / "planted.key"; }

    // Folders on the way that a row does not name are the player's, open as the rest.
    static void folders_to(const fs::path& path) {
        std::vector<fs::path> missing;
        for (fs::path on_way = path.parent_path(); !present(on_way); on_way = on_way.parent_path())
            missing.insert(missing.begin(), on_way);
        for (const fs::path& folder : missing) make_folder(folder, kPlayer, 0777);
    }

    void plant(const Plant& plant) {
        const fs::path path = at(plant);
        folders_to(path);
        if (plant.kind == Kind::Folder) {
            make_folder(path, plant.owner, 0777);
            make_file(path / "inside", plant.owner, 0644, "theirs inside");
            own(path, plant.owner, plant.mode);
        } else if (plant.kind == Kind::Link) {
            fs::create_symlink(link_target, path);
            own(path, plant.owner, plant.mode);
        } else if (plant.kind == Kind::Key || plant.kind == Kind::Account) {
            // Made in a folder of the test's own, as the launcher made them at the sign-in, then moved in.
            const fs::path made = base / "made";
            if (!present(made)) {
                fs::create_directory(made);
                mv::platform::UserKeyProtector sealer(made / "protect.key");
                ASSERT_TRUE(
                    mv::auth::save_auth_file(made / "auth.json", {"cid", "token", kAccountName, "uuid"}, sealer));
                fs::copy_file(made / "protect.key", planted_key());
            }
            fs::rename(made / (plant.kind == Kind::Key ? "protect.key" : "auth.json"), path);
            own(path, plant.owner, plant.mode);
        } else {
            make_file(path, plant.owner, plant.mode, bytes_of(plant));
        }
    }
    // The rows the filter keeps.
    void plant_all(const std::function<bool(const Plant&)>& keep = {}) {
        for (const Plant& p : kPlants)
            if (!keep || keep(p)) plant(p);
    }

    player_process::Outcome launcher(const std::vector<std::string>& args) {
        return player_process::run_as(kPlayer, player_process::player_copy_of(MV_LAUNCHER_EXE), args, env, base / "out",
                                      120s);
    }
    std::string log() const { return player_process::read_all(home / "logs" / "launcher.log"); }
};

// Whether the account in auth.json opens with the key in `key` (the one planted there: `planted`).
bool opens_with(const fs::path& account, const fs::path& key) {
    auto protector = mv::platform::key_as_it_stands(key);
    return protector && mv::auth::load_auth_file(account, **protector).has_value();
}

std::string as_text(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// Every folder of the player's below `root` (and `root`) is theirs alone, no file of theirs can be written
// by others, and whatever another user's is still there stands under a name the launcher gave it or one the
// launcher never reads: a process of theirs left inside finds no way on.
std::vector<std::string> open_to_others(const fs::path& root) {
    std::vector<std::string> found;
    if (mode_of(root) != 0700) found.push_back(root.string());
    // A folder keeps its owner's bits (one the player made read-only stays so) and nobody else's.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& path = it->path();
        const struct stat st = info_of(path);
        if (st.st_uid != kPlayer) {
            it.disable_recursion_pending();
            const std::string name = path.filename().string();
            if (name.find(".set-aside-") == std::string::npos) found.push_back(path.string());
        } else if (path.filename().string().find(".set-aside-") != std::string::npos) {
            // Out of use: what others could write of the player's is kept as it was found.
        } else if (S_ISDIR(st.st_mode) ? (st.st_mode & 07077) != 0 : !S_ISLNK(st.st_mode) && (st.st_mode & 022)) {
            found.push_back(path.string());
        }
    }
    return found;
}

// The launcher's temporary names ("<name>.<pid>.<n>.<random>.tmp", "auth.<pid>.tmp") at the top of the folders.
std::vector<std::string> temporaries_in(const std::vector<fs::path>& folders) {
    std::vector<std::string> found;
    for (const fs::path& folder : folders)
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".tmp") found.push_back(entry.path().string());
    return found;
}

// The launcher's own names in the home and data folders, which keep their own rules; the rest of the data folder
// is what the game writes there, gone through as `game` is.
TEST(FolderSweep, TheNamesAtTheTopThatAreTheLaunchers) {
    const struct {
        const char* name;
        bool launchers;
    } cases[] = {
        {"launcher.json", true},
        {"auth.json", true},
        {".migrated", true},
        {"social-identity.json", true},
        {"servers.json", true},
        {"launcher-update.json", true},
        {"marvolt_latest.json.sig", false},  // fetched into memory, never kept there
        {"launcher-content.json", false},    // kept in the cache folder
        {"protect.key", true},
        {"launcher.json.4711.3.a1b2c3.tmp", true},  // a save under way, or killed
        {"protect.key.4711.0.ff.tmp", true},
        {"auth.4711.tmp", true},
        {"servers.json.tmp", true},
        {"launcher.unreadable-2026-12-15-1.json", true},
        {"servers-unreadable-20261215T2200Z.json", true},
        {"notes.txt", false},
        {"game", false},  // a fixed folder: gone through on its own
        {"launcher.json.set-aside-1", false},
        {"launcher.json.bak", false},
        {"mine.json.4711.3.a1b2c3.tmp", false},
    };
    for (const auto& c : cases) EXPECT_EQ(launcher_file_at_top(c.name), c.launchers) << c.name;
}

// Every row as the start after the first one leaves it; a refused row as the player left it after the fix.
void expect_after_the_once_over(const Machine& m, const std::string& run_output) {
    for (const Plant& p : kPlants) {
        SCOPED_TRACE(p.path);
        const fs::path path = m.at(p);
        switch (p.after) {
            case After::Removed:
                // The launcher may make its own file anew at the name (the log does).
                EXPECT_TRUE(!present(path) || (p.owner == kOther && info_of(path).st_uid == kPlayer));
                EXPECT_FALSE(present(aside_of(path)));
                break;
            case After::SetAside:
                EXPECT_TRUE(!present(path) || info_of(path).st_ino != info_of(aside_of(path)).st_ino);
                EXPECT_EQ(info_of(aside_of(path)).st_uid, p.owner);
                break;
            case After::Left:
                EXPECT_EQ(info_of(path).st_uid, p.owner);
                EXPECT_EQ(mode_of(path), p.mode);
                break;
            case After::Private:
                EXPECT_EQ(info_of(path).st_uid, kPlayer);
                EXPECT_EQ(mode_of(path), p.mode_after);
                if (p.kind == Kind::File) EXPECT_EQ(player_process::read_all(path), bytes_of(p));
                break;
            case After::NewFile:
                EXPECT_EQ(mode_of(path), p.mode & 0700u) << "the owner's bits, nobody else's";
                EXPECT_EQ(info_of(path).st_uid, kPlayer);
                EXPECT_EQ(player_process::read_all(path), bytes_of(p));
                break;
            case After::NewKey:
                EXPECT_EQ(mode_of(path), 0600u);
                EXPECT_EQ(fs::file_size(path), 32u);
                EXPECT_NE(player_process::read_all(path), player_process::read_all(m.planted_key()))
                    << "whoever read the old key keeps nothing that opens what is written from now on";
                break;
            case After::Sealed:
                EXPECT_EQ(mode_of(path), 0600u);
                EXPECT_EQ(info_of(path).st_nlink, 1u);
                EXPECT_FALSE(opens_with(path, m.planted_key()));
                EXPECT_NE(run_output.find(fmt::format("Microsoft account: {}", kAccountName)), std::string::npos)
                    << "the account stays signed in: " << run_output;
                break;
        }
    }
}

// What the launcher makes again, by a file's place below each of its folders: only that goes when others
// could write it; the rest is the player's.
TEST(FolderSweep, WhatTheLauncherMakesAgainInEachOfItsFolders) {
    namespace builders = ::mv::release::testing;
    using mv::platform::Remade;
    builders::TempDir dir;
    const auto env = mv::platform::fixed_env(
        {{"MARVOLT_HOME", (dir / "home").string()}, {"MARVOLT_DATA_DIR", (dir / "data").string()}});
    const mv::home::Layout layout(env);
    const fs::path key = dir / "config" / "marvolt" / "protect.key";
    // The installed release, as its signed record names its files.
    const builders::TestSigner signer;
    auto release = builders::manifest_for({{"Marvolt.exe", "exe"}, {"lib/native.so", "so"}});
    release.minecraft = "26.2";
    const std::string record = builders::manifest_text(release);
    fs::create_directories(layout.game_dir());
    ASSERT_TRUE(mv::release::write_installed_manifest(layout.game_dir(), record, signer.sign(record)));
    // The descriptions of the launcher's two versions (its own, 26.3, and the record's) name their asset
    // indexes; only one that nobody else could write is believed.
    const auto describe = [&](const char* version, const char* index, fs::perms perms) {
        const fs::path path = layout.versions_dir() / version / (std::string(version) + ".json");
        fs::create_directories(path.parent_path());
        std::ofstream(path) << description_naming(index);
        fs::permissions(path, perms);
    };
    describe("26.3", "26", fs::perms(0644));
    describe("26.2", "custom-pack", fs::perms(0666));

    const struct {
        fs::path folder;
        const char* relative;
        Remade remade;
    } cases[] = {
        {layout.game_dir(), "Marvolt.exe", Remade::Fetched},
        {layout.game_dir(), "lib", Remade::Fetched},  // a folder on the way to the release's files
        {layout.game_dir(), "lib/native.so", Remade::Fetched},
        {layout.game_dir(), "installed.json.sig", Remade::Fetched},
        {layout.game_dir(), "lib/native.so.old-2", Remade::Fetched},  // moved aside by an installation
        {layout.game_dir(), "options.txt", Remade::No},
        {layout.game_dir(), "saves/world1/level.dat", Remade::No},
        {layout.game_dir(), "lib/mine.so", Remade::No},
        {layout.versions_dir(), "26.3", Remade::Fetched},
        {layout.versions_dir(), "26.3/26.3.jar", Remade::Fetched},
        {layout.versions_dir(), "26.3/26.3.json.4711.part", Remade::Fetched},
        {layout.versions_dir(), "26.2/26.2.json", Remade::Fetched},  // the installed release's version
        {layout.versions_dir(), "26.3/26.4.jar", Remade::No},
        {layout.versions_dir(), "26.3/natives/lwjgl.so", Remade::No},
        {layout.versions_dir(), "26.4/26.4.jar", Remade::No},  // a version the launcher does not install
        {layout.versions_dir(), "custom-1", Remade::No},       // a mod loader's
        {layout.versions_dir(), "custom-1/custom-1.json", Remade::No},
        {layout.versions_dir(), "custom-1/custom-1.jar", Remade::No},
        {layout.versions_dir(), "notes.txt", Remade::No},
        {layout.versions_dir(), "version_manifest_v2.json", Remade::No},  // fetched into memory only
        {layout.assets_dir(), "objects/ab/ab12cd34", Remade::Fetched},
        {layout.assets_dir(), "indexes", Remade::Fetched},
        {layout.assets_dir(), "indexes/26.json", Remade::Fetched},
        {layout.assets_dir(), "indexes/26.json.4711.part", Remade::Fetched},
        {layout.assets_dir(), "indexes/custom-pack.json", Remade::No},  // named only where others could write
        {layout.assets_dir(), "indexes/26.3.json", Remade::No},
        {layout.assets_dir(), ".complete.json", Remade::Fetched},
        {layout.assets_dir(), "skins/ab/ab12cd34", Remade::No},  // what the game keeps there itself
        {layout.assets_dir(), "objects/ab/cd/ef", Remade::No},
        {layout.downloads_dir(), "staging/Marvolt.exe", Remade::Fetched},
        {layout.cache_dir(), "webview/cookies.sqlite", Remade::Fetched},
        {layout.logs_dir(), "launcher.log", Remade::Begun},
        {layout.logs_dir(), "2026-12-15-launcher-3.log", Remade::Begun},
        {layout.logs_dir(), "notes.txt", Remade::No},
        {layout.data_dir(), "launcher.json.4711.3.a1b2c3.tmp", Remade::Begun},
        {layout.data_dir(), "launcher.json", Remade::No},
        {layout.home_dir(), "social-identity.json", Remade::No},
        {layout.home_dir(), "launcher-update.json", Remade::Begun},  // the self-update's record
        {layout.data_dir(), "launcher-update.json", Remade::No},     // kept in the home folder, not here
        {key.parent_path(), "protect.key.4711.0.ff.tmp", Remade::Begun},
        {key.parent_path(), "protect.key", Remade::No},
        {layout.screenshots_dir(), "shot.png", Remade::No},
    };
    for (const auto& c : cases) {
        const auto rule = remade_rule(layout, c.folder, key, signer.public_key);
        EXPECT_EQ(rule ? rule(c.relative) : Remade::No, c.remade) << (c.folder / c.relative);
    }
    // A record that does not verify names nothing: what stands there may be anybody's.
    EXPECT_EQ(remade_rule(layout, layout.game_dir(), key)("Marvolt.exe"), Remade::No);
    EXPECT_EQ(remade_rule(layout, layout.versions_dir(), key)("26.2/26.2.json"), Remade::No);
    // A release's file comes back with an installation the player starts; the rest the launcher fetches itself.
    EXPECT_NE(fetched_again_by(layout, layout.game_dir()).find("MarvoltLauncher install"), std::string::npos);
    EXPECT_EQ(fetched_again_by(layout, layout.versions_dir()), "");
}

// A release's file that goes is told with what places it anew, and `play` without the game names the same.
TEST(FolderSweep, ARemovedGameFileIsToldWithWhatPlacesItAnew) {
    namespace builders = ::mv::release::testing;
    builders::TempDir dir;
    const auto env = mv::platform::fixed_env({{"MARVOLT_HOME", (dir / "home").string()}});
    const mv::home::Layout layout(env);
    const builders::TestSigner signer;
    const std::string record = builders::manifest_text(builders::manifest_for({{"Marvolt.exe", "exe"}}));
    fs::create_directories(layout.game_dir());
    ASSERT_TRUE(mv::release::write_installed_manifest(layout.game_dir(), record, signer.sign(record)));
    const fs::path exe = layout.game_dir() / "Marvolt.exe";
    std::ofstream(exe) << "exe";
    fs::permissions(exe, fs::perms(0666));
    const auto report = mv::platform::make_tree_private(
        {.folder = layout.game_dir(),
         .remade = remade_rule(layout, layout.game_dir(), std::nullopt, signer.public_key),
         .fetched_by = fetched_again_by(layout, layout.game_dir())});
    EXPECT_FALSE(present(exe));
    EXPECT_EQ(as_text(report.lines),
              "removed " + exe.string() +
                  ": other users could write it, so its content may not be yours; MarvoltLauncher install (or "
                  "Install or Repair in the launcher's window) places it anew\n");

    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as the player";
    Machine m(0700);
    ASSERT_EQ(m.launcher({"add", "Mine", "--user", "Me"}).code, 0);
    const auto play = m.launcher({"play"});
    EXPECT_EQ(play.code, 2) << play.output;
    EXPECT_NE(play.output.find("game not found: " + (m.home / "game" / "Marvolt.exe").string() +
                               " (install it with MarvoltLauncher install"),
              std::string::npos)
        << play.output;
}

// The text with which the start refuses once for the player's own files that others could write.
constexpr const char* kLookAtThem =
    "Each is now a new file of yours alone with the same content: what another user still holds of the old one no "
    "longer reaches it. If another user may have changed them, look at them before you start the launcher again.";

// The first start takes another user's entries out of use at once, gives the player's own files that others
// could write a new file of theirs alone with the same bytes and refuses once, naming them; the next start
// goes on, uses them, and gives the key others could read new bytes.
TEST(FolderSweep, TheFirstStartTakesOthersEntriesOutOfUseAndRefusesOnceForThePlayersOwn) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    Machine m;
    m.plant_all();
    std::map<std::string, ino_t> old_ino;
    for (const Plant& p : kPlants)
        if (p.after == After::NewFile) old_ino[p.path] = info_of(m.at(p)).st_ino;

    const auto refused = m.launcher({"list"});
    ASSERT_EQ(refused.code, 2) << refused.output;
    EXPECT_EQ(refused.output.find("Planted"), std::string::npos);
    EXPECT_TRUE(
        refused.output.starts_with("The launcher cannot start. Other users could write these files of "
                                   "yours in its folders:\n"))
        << refused.output;
    EXPECT_NE(refused.output.find(kLookAtThem), std::string::npos) << refused.output;
    EXPECT_EQ(refused.output.find("chmod"), std::string::npos) << "nothing for the player to run";
    for (const Plant& p : kPlants) {
        SCOPED_TRACE(p.path);
        const fs::path path = m.at(p);
        // What the start did meanwhile is told with the refusal: the log is not opened for a start that stops.
        const std::string said = p.after == After::Removed    ? "removed " + path.string()
                                 : p.after == After::SetAside ? "set aside " + path.string() + ", a "
                                                              : "";
        if (!said.empty()) EXPECT_NE(refused.output.find(said), std::string::npos) << refused.output;
        if (p.after == After::Removed) EXPECT_FALSE(present(path));
        if (p.after == After::NewFile) {
            EXPECT_NE(refused.output.find("\n  " + path.string() + "\n"), std::string::npos) << refused.output;
            EXPECT_NE(info_of(path).st_ino, old_ino[p.path]) << "a new file";
            EXPECT_EQ(mode_of(path), p.mode & 0700u);
            EXPECT_EQ(player_process::read_all(path), bytes_of(p));
        }
        if (p.after == After::NewKey)
            EXPECT_EQ(player_process::read_all(path), player_process::read_all(m.planted_key()))
                << "a key is given new bytes only once the start goes on";
    }
    EXPECT_NE(refused.output.find("a link of the user with uid 4242"), std::string::npos);
    EXPECT_EQ(mode_of(m.link_target), 0666u) << "the link was not followed";
    EXPECT_EQ(info_of(m.link_target).st_uid, kOther);
    EXPECT_TRUE(present(m.home / "private-sweep.pending")) << "the next start goes through the folders again";

    const auto run = m.launcher({"list"});
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_EQ(run.output.find("Planted"), std::string::npos) << "another user's launcher.json is not read";
    expect_after_the_once_over(m, run.output);
    EXPECT_EQ(info_of(m.home / "logs" / "launcher.log").st_uid, kPlayer) << "the log is the player's own file";
    EXPECT_NE(m.log().find("gave the protection key " + (m.key / "protect.key").string() + " new random bytes"),
              std::string::npos)
        << m.log();
    EXPECT_FALSE(present(m.home / "private-sweep.pending"));

    // The next save writes the player's own file, never into the other's.
    const auto saved = m.launcher({"add", "Mine", "--user", "Me"});
    ASSERT_EQ(saved.code, 0) << saved.output;
    const auto config = info_of(m.home / "launcher.json");
    EXPECT_TRUE(S_ISREG(config.st_mode));
    EXPECT_EQ(config.st_uid, kPlayer);
    const std::string text = player_process::read_all(m.home / "launcher.json");
    EXPECT_NE(text.find("Mine"), std::string::npos);
    EXPECT_EQ(text.find("Planted"), std::string::npos);
    EXPECT_EQ(player_process::read_all(m.home / "launcher.json.set-aside-1"), kOthersConfig);

    EXPECT_EQ(as_text(open_to_others(m.home)), "");
    EXPECT_EQ(as_text(open_to_others(m.key)), "");
    // From outside, as the other user: nothing below the folders is reached.
    const std::string find = "find " + m.home.string() + " " + m.key.string() + " " +
                             (m.home / "game" / "saves").string() + " " + (m.home / "versions" / "26.3").string() +
                             " 2>/dev/null";
    const auto seen = player_process::run_as(kOther, "/bin/sh", {"-c", find}, m.env, m.base / "find-out", 60s);
    EXPECT_EQ(seen.output, m.home.string() + "\n") << "the key's folder is below a folder of the player's alone";
}

// A player who once ran chmod -R 777 on their folders, and nobody else touched them, loses nothing: one refusal
// naming the files that got new ones, one more start, and every profile, server, skin, screenshot and pack, the game's world, the
// sign-in and the friends' identity are as before. The data folder is apart, as a player may set it: the
// identity is in the home folder all the same, and gets a new file of the player's alone with the same secret.
TEST(FolderSweep, APlayerWhoOpenedEveryFolderToAllLosesNothing) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    Machine m;
    const fs::path data = m.base / "data";
    m.env["MARVOLT_DATA_DIR"] = data.string();
    make_folder(data, kPlayer, 0700);
    const std::string identity = R"({"secret":")" + std::string(64, 'a') + R"("})";
    const std::map<fs::path, std::string> kept = {
        {data / "launcher.json", R"({"profiles": [["Survival", "127.0.0.1:25565", "Alex", false]]})"},
        {data / "servers.json", R"([{"name":"Home","ip":"127.0.0.1"}])"},
        {data / "skins" / "library.json", R"({"skins":[]})"},
        {data / "skins" / "alex.png", "skin"},
        {data / "screenshots" / "shot.png", "picture"},
        {data / "resourcepacks" / "pack.zip", "pack"},
        {m.home / "game" / "options.txt", "fov:90"},
        {m.home / "game" / "saves" / "world1" / "level.dat", "world"},
        {data / "options.txt", "fov:70"},
        {data / "saves" / "w" / "level.dat", "their world, the game's data folder"},
        {m.home / kIdentityName, identity},
    };
    for (const auto& [path, bytes] : kept) {
        std::vector<fs::path> missing;
        for (fs::path folder = path.parent_path(); !present(folder); folder = folder.parent_path())
            missing.insert(missing.begin(), folder);
        for (const fs::path& folder : missing) make_folder(folder, kPlayer, 0700);
        make_file(path, kPlayer, 0600, bytes);
    }
    m.plant({"key/protect.key", Kind::Key, kPlayer, 0600, After::NewKey});
    m.plant({"data/auth.json", Kind::Account, kPlayer, 0600, After::Sealed});
    // A start before, as a player's machine has had: the launcher's own notes are there too when all is opened.
    ASSERT_EQ(m.launcher({"list"}).code, 0);
    const std::string open_all = "chmod -R 777 " + m.home.string() + " " + data.string() + " " + m.key.string();
    const auto opened = player_process::run_as(kPlayer, "/bin/sh", {"-c", open_all}, m.env, m.base / "chmod-out", 60s);
    ASSERT_EQ(opened.code, 0) << opened.output;
    std::map<fs::path, ino_t> inodes;
    for (const auto& [path, bytes] : kept) inodes[path] = info_of(path).st_ino;

    const auto refused = m.launcher({"list"});
    ASSERT_EQ(refused.code, 2) << refused.output;
    // The secrets hold nothing the player could judge by looking: each is named with what they can do instead.
    const std::map<fs::path, std::string> secrets = {
        {data / "auth.json",
         " (your sign-in, sealed: nothing in it for you to look at; if the next start shows you "
         "signed out or signed in as someone else, sign in again)\n"},
        {m.home / kIdentityName,
         " (your friends identity, a random secret: nothing in it for you to look at; if "
         "another user may have read or written it, remove it and the launcher makes a new "
         "one, with a new friends ID)\n"}};
    for (const auto& [path, note] : secrets)
        EXPECT_NE(refused.output.find("\n  " + path.string() + note), std::string::npos) << refused.output;
    for (const auto& [path, bytes] : kept) {
        SCOPED_TRACE(path.string());
        if (!secrets.contains(path))
            EXPECT_NE(refused.output.find("\n  " + path.string() + "\n"), std::string::npos) << refused.output;
        EXPECT_NE(info_of(path).st_ino, inodes[path]) << "a new file";
        EXPECT_EQ(mode_of(path), path.filename() == kIdentityName ? 0600u : 0700u) << "the owner's bits of 0777";
        EXPECT_EQ(player_process::read_all(path), bytes);
    }
    const std::string look_at_the_rest =
        "Each is now a new file of yours alone with the same content: what another user still holds of the old one "
        "no longer reaches it. If another user may have changed the rest, look at them before you start the launcher "
        "again.";
    EXPECT_NE(refused.output.find(look_at_the_rest), std::string::npos) << refused.output;
    EXPECT_EQ(refused.output.find(look_at_the_rest), refused.output.rfind(look_at_the_rest)) << "said once";
    // What the launcher only writes (its note of what it went through, the log) is begun anew, never the
    // player's to mend; and no line about the player's own files says again that others could write them.
    const std::string named = refused.output.substr(0, refused.output.find("Meanwhile:"));
    EXPECT_EQ(named.find("private-sweep"), std::string::npos) << refused.output;
    EXPECT_EQ(named.find("launcher.log"), std::string::npos) << refused.output;
    EXPECT_EQ(named.find("could write"), named.rfind("could write")) << refused.output;

    const auto run = m.launcher({"list"});
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_NE(run.output.find("Survival"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(fmt::format("Microsoft account: {}", kAccountName)), std::string::npos) << run.output;
    for (const auto& [path, bytes] : kept) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(player_process::read_all(path), bytes);
        EXPECT_EQ(info_of(path).st_uid, kPlayer);
        EXPECT_EQ(mode_of(path) & 022u, 0u);
    }
    // Others could write the identity: a new file of the player's alone, the same secret.
    EXPECT_EQ(mode_of(m.home / kIdentityName), 0600u);
    EXPECT_NE(info_of(m.home / kIdentityName).st_ino, inodes[m.home / kIdentityName]);
    EXPECT_FALSE(opens_with(data / "auth.json", m.planted_key()));
    EXPECT_TRUE(opens_with(data / "auth.json", m.key / "protect.key"));
    // (The home folder's logs, cache and the like are not the launcher's once the data folder is apart.)
    EXPECT_EQ(as_text(open_to_others(m.home / "game")), "");
    EXPECT_EQ(as_text(open_to_others(data)), "");
    const auto again = m.launcher({"list"});
    EXPECT_NE(again.output.find(fmt::format("Microsoft account: {}", kAccountName)), std::string::npos) << again.output;
}

// An upgrade from a build that ran under umask 0, nobody else having written anything: what is the player's in
// `versions` and `assets` (a mod loader's version, a note, an index of their own) keeps its bytes, whatever the
// start asks of the player about it; the launcher's own version files and the index its version names go, as
// does the self-update's record, which is never named among the player's files. What the start set aside on its
// way (another user's folder where it notes what it still has to go through) is told with the rest.
TEST(FolderSweep, AnUpgradeUnderUmaskZeroRemovesOnlyWhatTheLauncherFetchesAgain) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    Machine m;
    const fs::path versions = m.home / "versions";
    const fs::path indexes = m.home / "assets" / "indexes";
    const std::map<fs::path, std::string> players = {
        {versions / "custom-1" / "custom-1.json", R"({"id": "custom-1", "inheritsFrom": "26.3"})"},
        {versions / "custom-1" / "custom-1.jar", "the loader"},
        {versions / "notes.txt", "which loader goes with which pack"},
        {indexes / "custom-pack.json", R"({"objects": {}})"},
    };
    const std::vector<fs::path> launchers = {versions / "26.3" / "26.3.jar", indexes / "26.json",
                                             m.home / "launcher-update.json"};
    for (const fs::path& folder : {versions / "custom-1", versions / "26.3", indexes})
        make_folder(folder, kPlayer, 0777);
    for (const auto& [path, bytes] : players) make_file(path, kPlayer, 0666, bytes);
    for (const fs::path& path : launchers) make_file(path, kPlayer, 0666, "the launcher's");
    // The description that names the launcher's index, which nobody else could write.
    make_file(versions / "26.3" / "26.3.json", kPlayer, 0644, description_naming("26"));
    // And a folder of the other user's where the start notes what it still has to go through.
    make_folder(m.home / "private-sweep.pending", kOther, 0777);

    const auto first = m.launcher({"list"});
    const std::string said = first.output + m.log();
    EXPECT_NE(said.find("set aside " + (m.home / "private-sweep.pending").string() +
                        ", a folder of the user with uid 4242, as private-sweep.pending.set-aside-1"),
              std::string::npos)
        << said;
    for (const fs::path& path : launchers) {
        SCOPED_TRACE(path.string());
        EXPECT_FALSE(present(path)) << said;
        EXPECT_NE(said.find("removed " + path.string() + ": other users could write it"), std::string::npos) << said;
    }
    EXPECT_NE(said.find("removed " + (m.home / "launcher-update.json").string() +
                        ": other users could write it, so its content may not be yours; the launcher begins it anew"),
              std::string::npos)
        << said;
    EXPECT_EQ(first.output.substr(0, first.output.find("Meanwhile:")).find("launcher-update.json"), std::string::npos)
        << "never among the player's files: " << first.output;
    for (const auto& [path, bytes] : players) EXPECT_EQ(player_process::read_all(path), bytes) << path;

    const auto next = m.launcher({"list"});
    EXPECT_EQ(next.code, 0) << next.output;
    for (const auto& [path, bytes] : players) EXPECT_EQ(player_process::read_all(path), bytes) << path;
    EXPECT_EQ(player_process::read_all(versions / "26.3" / "26.3.json"), description_naming("26"));
}

// Another user's folder at the name of one of the launcher's notes of its once-overs (or of a note's temporary),
// in the data folder or in the key's folder (where the note goes when the data folder is read-only), is theirs:
// set aside as any entry of theirs, and the start goes on, now and after.
TEST(FolderSweep, AnotherUsersFolderAtANotesNameIsSetAsideAndTheStartGoesOn) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    const struct {
        const char* in;  // "home" (the data folder too) or "key"
        const char* name;
        bool data_read_only;
    } cases[] = {
        {"home", "private-sweep.pending", false},
        {"home", "private-sweep.done", false},
        {"home", "private-sweep.pending.4711.0.a1b2c3.tmp", false},
        {"key", "private-sweep.done", false},
        {"key", "private-sweep.pending", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.in) + "/" + c.name);
        Machine m;
        if (c.data_read_only) {
            make_folder(m.base / "data", kPlayer, 0500);
            m.env["MARVOLT_DATA_DIR"] = (m.base / "data").string();
        }
        const fs::path at = (std::string(c.in) == "key" ? m.key : m.home) / c.name;
        make_folder(at, kOther, 0777);
        make_file(at / "inside", kOther, 0644, "theirs");

        const auto run = m.launcher({"list"});
        EXPECT_EQ(run.code, 0) << run.output;
        EXPECT_EQ(run.output.find("Make room on the disk"), std::string::npos) << run.output;
        EXPECT_EQ(info_of(aside_of(at)).st_uid, kOther);
        EXPECT_EQ(player_process::read_all(fs::path(aside_of(at)) / "inside"), "theirs");
        // (A read-only data folder keeps no log either.)
        if (!c.data_read_only)
            EXPECT_NE(m.log().find("set aside " + at.string() + ", a folder of the user with uid 4242"),
                      std::string::npos)
                << m.log();
        EXPECT_TRUE(!present(at) || (S_ISREG(info_of(at).st_mode) && info_of(at).st_uid == kPlayer));
        EXPECT_EQ(m.launcher({"list"}).code, 0);
    }
}

// What another user did before the start, beyond leaving entries: names taken in advance, content written into
// the player's own files, descriptors and second names held on them. None of it is used, none of it reaches
// what the launcher writes afterwards, and the log says what was taken out of use, counting beyond 20.
TEST(FolderSweep, NothingOthersWroteTookOrStillHoldIsUsed) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    Machine m;
    // Their launcher.json with every name an older start would have set it aside under.
    make_file(m.home / "launcher.json", kOther, 0666, kOthersConfig);
    for (int n = 1; n < 10000; ++n)
        make_file(m.home / ("launcher.json.set-aside-" + std::to_string(n)), kOther, 0644, "");
    for (int n = 0; n < 60; ++n) make_file(m.home / "skins" / ("theirs-" + std::to_string(n)), kOther, 0644, "");
    // A file of the player's that others could write and that the launcher fetches again, with their write
    // descriptor held on it across the start.
    make_folder(m.home / "cache" / "heads", kPlayer, 0777);
    make_file(m.home / "cache" / "heads" / "steve.png", kPlayer, 0666, "mine");
    const int held = ::open((m.home / "cache" / "heads" / "steve.png").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // The player's secrets: one others could read, one with a second name in a folder of theirs; the web view's
    // profile with a cookie store others could read.
    make_file(m.home / "auth.json", kPlayer, 0644, "account");
    make_file(m.home / "social-identity.json", kPlayer, 0600, "identity");
    make_folder(m.base / "theirs", kOther, 0755);
    fs::create_hard_link(m.home / "social-identity.json", m.base / "theirs" / "identity");
    make_folder(m.home / "cache" / "webview" / "data", kPlayer, 0755);
    own(m.home / "cache" / "webview", kPlayer, 0700);
    make_file(m.home / "cache" / "webview" / "data" / "cookies.sqlite", kPlayer, 0644, "session");
    const auto auth_ino = info_of(m.home / "auth.json").st_ino;
    const auto identity_ino = info_of(m.home / "social-identity.json").st_ino;

    const auto run = m.launcher({"list"});
    ASSERT_EQ(run.code, 0) << run.output;
    ASSERT_EQ(::write(held, "theirs", 6), 6);
    ::close(held);
    EXPECT_EQ(run.output.find("Planted"), std::string::npos);
    const std::string log = m.log();
    EXPECT_EQ(info_of(m.home / "launcher.json.set-aside-10000").st_uid, kOther) << log;
    EXPECT_EQ(player_process::read_all(m.home / "launcher.json.set-aside-10000"), kOthersConfig);
    EXPECT_EQ(log.find("could not take"), std::string::npos) << log;

    EXPECT_FALSE(present(m.home / "cache" / "heads" / "steve.png")) << "what they write reaches no name";
    EXPECT_NE(log.find("removed " + (m.home / "cache" / "heads" / "steve.png").string() +
                       ": other users could write it, so its content may not be yours; it is fetched again"),
              std::string::npos)
        << log;

    for (const char* secret : {"auth.json", "social-identity.json"}) {
        SCOPED_TRACE(secret);
        const auto st = info_of(m.home / secret);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_NE(log.find("gave " + (m.home / secret).string() + " a new file"), std::string::npos) << log;
    }
    EXPECT_NE(info_of(m.home / "auth.json").st_ino, auth_ino);
    EXPECT_NE(info_of(m.home / "social-identity.json").st_ino, identity_ino);
    EXPECT_EQ(player_process::read_all(m.home / "auth.json"), "account");
    EXPECT_EQ(player_process::read_all(m.home / "social-identity.json"), "identity");
    EXPECT_EQ(info_of(m.base / "theirs" / "identity").st_ino, identity_ino) << "their name keeps the old file";
    EXPECT_FALSE(present(m.home / "cache" / "webview"));
    EXPECT_NE(log.find("removed " + (m.home / "cache" / "webview").string() + ": others could reach"),
              std::string::npos)
        << log;

    // 60 of theirs in one folder: 20 lines and a count.
    const std::string skins = (m.home / "skins").string();
    std::size_t shown = 0;
    for (std::size_t at = log.find("set aside " + skins + "/"); at != std::string::npos;
         at = log.find("set aside " + skins + "/", at + 1))
        ++shown;
    EXPECT_EQ(shown, 20u);
    EXPECT_NE(log.find("... and 40 more entries set aside in " + skins), std::string::npos) << log;
    EXPECT_EQ(as_text(open_to_others(m.home)), "");
}

// A start that cannot take an entry out of use (the disk is full when it is renamed) goes no further, naming
// it; the next start, with room, goes through the folder again though it is private by then.
TEST(FolderSweep, AStartThatCannotTakeAnEntryOutOfUseRefusesNamingIt) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    const fs::path strace = "/usr/bin/strace";
    if (!fs::exists(strace)) GTEST_SKIP() << "strace is not installed (scripts/install-deps)";
    Machine m;
    // Another user's list and a file of theirs, which go where they cannot be set aside; a folder of theirs
    // with something in it, which is not the launcher's to empty.
    make_file(m.home / "launcher.json", kOther, 0666, kOthersConfig);
    make_file(m.home / "skins" / "theirs.png", kOther, 0644, "theirs");
    make_folder(m.home / "resourcepacks" / "theirs", kOther, 0777);
    make_file(m.home / "resourcepacks" / "theirs" / "inside", kOther, 0644, "theirs");
    auto traced_env = m.env;
    traced_env["ASAN_OPTIONS"] += std::string(traced_env["ASAN_OPTIONS"].empty() ? "" : ":") + "detect_leaks=0";
    // No room for the record of the folders still to go through: nothing is closed that a kill could then
    // leave never gone through.
    const auto no_record =
        player_process::run_as(kPlayer, strace,
                               {"-f", "-o", "/dev/null", "-e", "trace=rename", "-e", "inject=rename:error=ENOSPC",
                                player_process::player_copy_of(MV_LAUNCHER_EXE).string(), "list"},
                               traced_env, m.base / "out", 120s);
    if (no_record.output.find("strace:") == 0) GTEST_SKIP() << "strace cannot trace here: " << no_record.output;
    EXPECT_EQ(no_record.code, 2) << no_record.output;
    EXPECT_NE(no_record.output.find("could not note in " + (m.home / "private-sweep.pending").string()),
              std::string::npos)
        << no_record.output;
    EXPECT_NE(no_record.output.find("Nothing was changed. Make room on the disk, then start again."), std::string::npos)
        << no_record.output;
    EXPECT_EQ(mode_of(m.home), 0777u) << "nothing closed";
    EXPECT_EQ(mode_of(m.home / "game"), 0777u);
    EXPECT_TRUE(present(m.home / "skins" / "theirs.png"));

    const auto full =
        player_process::run_as(kPlayer, strace,
                               {"-f", "-o", "/dev/null", "-e", "trace=renameat2", "-e", "inject=renameat2:error=ENOSPC",
                                player_process::player_copy_of(MV_LAUNCHER_EXE).string(), "list"},
                               traced_env, m.base / "out", 120s);
    if (full.output.find("strace:") == 0) GTEST_SKIP() << "strace cannot trace here: " << full.output;
    EXPECT_EQ(full.code, 2) << full.output;
    EXPECT_NE(full.output.find((m.home / "resourcepacks" / "theirs").string() +
                               ", a folder of the user with uid 4242 (setting it aside: No space left on device)"),
              std::string::npos)
        << full.output;
    EXPECT_EQ(full.output.find("Planted"), std::string::npos);
    EXPECT_EQ(mode_of(m.home), 0700u);
    EXPECT_FALSE(present(m.home / "skins" / "theirs.png"));
    EXPECT_NE(full.output.find("removed " + (m.home / "skins" / "theirs.png").string()), std::string::npos)
        << full.output;

    EXPECT_FALSE(present(m.home / "launcher.json")) << "removed, as it could not be set aside";

    const auto again = m.launcher({"list"});
    ASSERT_EQ(again.code, 0) << again.output;
    EXPECT_EQ(info_of(m.home / "resourcepacks" / "theirs.set-aside-1").st_uid, kOther);
    EXPECT_NE(m.log().find("set aside " + (m.home / "resourcepacks" / "theirs").string()), std::string::npos)
        << m.log();
    EXPECT_FALSE(present(m.home / "private-sweep.pending"));
}

// An older build narrowed the folders in place, and what they held may have been written since through a
// descriptor kept from before: the first start of this build goes through them once, later starts do not.
TEST(FolderSweep, FoldersAlreadyPrivateAreGoneThroughOnceByTheFirstStartOfThisBuild) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    Machine m(0700);
    const auto plant = [&] {
        m.plant({"home/game/data", Kind::Folder, kPlayer, 0777, After::Left});
        m.plant({"home/game/world.pack", Kind::File, kOther, 0644, After::Left});
    };
    plant();
    const auto first = m.launcher({"list"});
    ASSERT_EQ(first.code, 0) << first.output;
    EXPECT_EQ(mode_of(m.home / "game" / "data"), 0700u);
    EXPECT_FALSE(present(m.home / "game" / "world.pack"));

    ::chmod((m.home / "game" / "data").c_str(), 0777);
    plant();
    const auto run = m.launcher({"list"});
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_EQ(mode_of(m.home / "game" / "data"), 0777u);
    EXPECT_TRUE(present(m.home / "game" / "world.pack"));
    std::istringstream log(m.log());
    int lines = 0;
    for (std::string line; std::getline(log, line);) lines += line.find("world.pack") != std::string::npos;
    EXPECT_EQ(lines, 1) << "only the first start's line\n" << m.log();
}

// Whether strace can run the launcher here (it needs ptrace); the reason to skip when it cannot.
std::string strace_missing() {
    if (!fs::exists("/usr/bin/strace")) return "strace is not installed (scripts/install-deps)";
    Machine probe;
    const auto traced = player_process::run_as(kPlayer, "/usr/bin/strace", {"-f", "-o", "/dev/null", "/bin/true"},
                                               probe.env, probe.base / "out", 60s);
    return traced.code == 0 ? "" : "strace cannot trace here (no ptrace): " + traced.output;
}

// The launcher run as the player under strace, with `calls` traced and `inject` done to them; the leak check
// is off (it stops the program's threads by tracing them, which a traced program cannot).
player_process::Outcome traced_launcher(Machine& m, const std::string& calls, const std::string& inject,
                                        const player_process::StopWhen& meanwhile = {}) {
    auto env = m.env;
    env["ASAN_OPTIONS"] += std::string(env["ASAN_OPTIONS"].empty() ? "" : ":") + "detect_leaks=0";
    return player_process::run_as(
        kPlayer, "/usr/bin/strace",
        {"-f", "-o", "/dev/null", "-e", "trace=" + calls, "-e", "inject=" + calls + ":" + inject,
         player_process::player_copy_of(MV_LAUNCHER_EXE).string(), "list"},
        env, m.base / "out", 120s, meanwhile);
}

// The start after one that stopped part-way goes through what the record in `kept_in` names: another user's
// `game/world.pack` is gone, the record too, and nothing is open to others.
void next_start_goes_through(Machine& m, const fs::path& kept_in) {
    const auto again = m.launcher({"list"});
    ASSERT_EQ(again.code, 0) << again.output;
    EXPECT_FALSE(present(m.home / "game" / "world.pack"));
    EXPECT_FALSE(present(kept_in / "private-sweep.pending"));
    EXPECT_EQ(as_text(open_to_others(m.home)), "");
}

// The other user may write the player's home folder (0777, as an older build left it) and swaps `game` for a
// link of theirs once the start has looked and is writing its record (the record's rename is held back ten
// seconds, so the swap lands between the look and the closing also when a loaded machine is slow to make it): to a folder of the player's, whose
// files the once-over would take for the game's, or to a folder of theirs, whose program would run as the
// player's. Nothing is followed: the start refuses, keeping the record, and the next start refuses the link.
TEST(FolderSweep, AFolderSwappedForALinkAfterTheLookIsNeverFollowed) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    if (const auto missing = strace_missing(); !missing.empty()) GTEST_SKIP() << missing;
    const struct {
        const char* name;
        uid_t owner;
    } cases[] = {{"a link to the player's own documents", kPlayer},
                 {"a link to a game folder of the other user's", kOther}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m;
        const fs::path target = c.owner == kPlayer ? m.base / "user" / "Documents" : m.base / "theirs";
        make_folder(target / "sub", c.owner, 0755);
        own(target, c.owner, 0755);
        const std::vector<std::pair<fs::path, unsigned>> files = {
            {target / "thesis.txt", 0666}, {target / "sub" / "notes.txt", 0666}, {target / "Marvolt.exe", 0755}};
        for (const auto& [file, mode] : files) make_file(file, c.owner, mode, file.filename().string());
        make_file(m.home / "game" / "Marvolt.exe", kPlayer, 0755, "the player's game");

        bool swapped = false;
        const auto swap = [&](const std::string&) {
            if (swapped) return false;
            for (const auto& entry : fs::directory_iterator(m.home))
                if (entry.path().filename().string().starts_with("private-sweep.pending.")) {
                    fs::rename(m.home / "game", m.home / "game.moved");
                    fs::create_directory_symlink(target, m.home / "game");
                    player_process::chown_to(m.home / "game", kOther);
                    swapped = true;
                }
            return false;
        };
        const auto run = traced_launcher(m, "rename", "delay_enter=10000000:when=1", swap);
        ASSERT_TRUE(swapped) << run.output;
        EXPECT_EQ(run.code, 2) << run.output;
        EXPECT_NE(run.output.find((m.home / "game").string() + " changed while the launcher looked at it"),
                  std::string::npos)
            << run.output;
        EXPECT_TRUE(present(m.home / "private-sweep.pending")) << "the next start goes through the folders";
        const auto again = m.launcher({"list"});
        EXPECT_EQ(again.code, 2) << again.output;
        EXPECT_NE(again.output.find("belongs to the user with uid " + std::to_string(kOther)), std::string::npos)
            << again.output;

        EXPECT_EQ(mode_of(target), 0755u);
        for (const auto& [file, mode] : files) {
            EXPECT_EQ(player_process::read_all(file), file.filename().string()) << file;
            EXPECT_EQ(mode_of(file), mode) << file;
            EXPECT_EQ(info_of(file).st_uid, c.owner) << file;
        }
        EXPECT_EQ(player_process::read_all(m.home / "game.moved" / "Marvolt.exe"), "the player's game");
    }
}

// The data folder itself swapped for a link of the other user's while the start writes its record there: the
// record is not written through the link, and the refusal says that the folder is a link now, not to make room.
TEST(FolderSweep, ADataFolderSwappedForALinkWhileTheRecordIsWrittenIsNamedAsSuch) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    if (const auto missing = strace_missing(); !missing.empty()) GTEST_SKIP() << missing;
    Machine m;
    const fs::path theirs = m.base / "theirs";
    make_folder(theirs, kOther, 0777);
    bool swapped = false;
    const auto swap = [&](const std::string&) {
        if (swapped || !present(m.home)) return false;
        for (const auto& entry : fs::directory_iterator(m.home))
            if (entry.path().filename().string().starts_with("private-sweep.pending.")) {
                fs::rename(m.home, m.base / "home.moved");
                fs::create_directory_symlink(theirs, m.home);
                player_process::chown_to(m.home, kOther);
                swapped = true;
                break;
            }
        return false;
    };
    const auto run = traced_launcher(m, "rename", "delay_enter=10000000:when=1", swap);
    ASSERT_TRUE(swapped) << run.output;
    EXPECT_EQ(run.code, 2) << run.output;
    EXPECT_NE(run.output.find(m.home.string() + " is a link now, not the folder the launcher looked at: put the "
                                                "folder back at its name, then start again."),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("Make room"), std::string::npos) << run.output;
    EXPECT_TRUE(fs::is_empty(theirs));
}

// A launcher folder the start cannot close (here the call is made to fail as it does on a file system mounted
// read-only, or for a folder the player does not own) stops the start with the record kept; the next start,
// which can, goes through the folder.
TEST(FolderSweep, AFolderThatCannotBeMadePrivateStopsTheStartAndTheNextGoesThrough) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    if (const auto missing = strace_missing(); !missing.empty()) GTEST_SKIP() << missing;
    for (const char* err : {"EPERM", "EROFS"}) {
        SCOPED_TRACE(err);
        Machine m;
        m.plant({"home/game/world.pack", Kind::File, kOther, 0644, After::Removed});
        const auto refused = traced_launcher(m, "chmod,fchmodat", std::string("error=") + err);
        EXPECT_EQ(refused.code, 2) << refused.output;
        EXPECT_NE(refused.output.find(m.home.string() + " could not be made private"), std::string::npos)
            << refused.output;
        EXPECT_NE(refused.output.find("chmod go-rwx " + m.home.string()), std::string::npos) << refused.output;
        EXPECT_TRUE(present(m.home / "game" / "world.pack"));
        EXPECT_TRUE(present(m.home / "private-sweep.pending"));

        next_start_goes_through(m, m.home);
    }
}

// A data folder the player made read-only keeps no record: the key's folder keeps it then, so a start killed
// after a folder was closed and before it was gone through is finished by the next start all the same.
TEST(FolderSweep, AStartKilledAfterTheClosingWithAReadOnlyDataFolderIsFinishedByTheNext) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    if (const auto missing = strace_missing(); !missing.empty()) GTEST_SKIP() << missing;
    Machine m(0700);
    const fs::path data = m.base / "data";
    make_folder(data, kPlayer, 0500);
    m.env["MARVOLT_DATA_DIR"] = data.string();
    const auto first = m.launcher({"list"});
    ASSERT_EQ(first.code, 0) << first.output;

    // Two folders opened again: the kill comes at the second closing, the first closed and not gone through.
    for (const char* folder : {"game", "versions"}) ::chmod((m.home / folder).c_str(), 0777);
    m.plant({"home/game/world.pack", Kind::File, kOther, 0644, After::Removed});
    const auto killed = traced_launcher(m, "chmod,fchmodat", "signal=KILL:when=2");
    EXPECT_NE(killed.code, 0) << killed.output;
    EXPECT_EQ(mode_of(m.home / "game"), 0700u) << "closed before the kill";
    EXPECT_TRUE(present(m.home / "game" / "world.pack"));
    EXPECT_TRUE(present(m.key / "private-sweep.pending"));

    next_start_goes_through(m, m.key);
}

// A start killed at each call that changes a file or a name (strace injects the kill at the n-th), then started
// again without: the player's files are whole, and nothing of the other user's or written by them is left in
// use, also where the kill came after a folder was closed and before it was gone through, while the record
// of what is still to go through was being written, or while the key got new bytes and the account was sealed
// again: the old key never opens the account, which stays signed in (where the kill fell between the new key's
// rename and the account's, the next start gives the account sealed under the new key its name, and logs so).
// No temporary is left. (The player's own files that others could write are left out: they get new files and a
// refusal, which the next test's kills go through.)
TEST(FolderSweep, AStartKilledAtAnyChangeLeavesThePlayersFilesWholeAndTheOthersOutOfUse) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    const fs::path strace = "/usr/bin/strace";
    if (!fs::exists(strace)) GTEST_SKIP() << "strace is not installed (scripts/install-deps)";
    {
        Machine probe;
        const auto traced = player_process::run_as(kPlayer, strace, {"-f", "-o", "/dev/null", "/bin/true"}, probe.env,
                                                   probe.base / "out", 60s);
        if (traced.code != 0) GTEST_SKIP() << "strace cannot trace here (no ptrace): " << traced.output;
    }
    // Every call that changes a file or a name: the record's writes and renames among them, and the copies
    // that give secrets new files.
    const struct {
        const char* call;
        int most;
    } calls[] = {{"chmod", 40},    {"fchmod", 40}, {"fchmodat", 40}, {"renameat2", 40}, {"rename", 40},
                 {"unlinkat", 40}, {"unlink", 40}, {"write", 80},    {"ftruncate", 40}};
    for (const auto [call, most] : calls) {
        bool ran_through = false;
        for (int n = 1; n <= most && !ran_through; ++n) {
            SCOPED_TRACE(std::string(call) + " #" + std::to_string(n));
            Machine m;
            m.plant_all([](const Plant& p) { return p.after != After::NewFile; });
            const std::string inject = std::string("inject=") + call + ":signal=KILL:when=" + std::to_string(n);
            auto traced_env = m.env;
            // The leak check stops the program's threads by tracing them, which a traced program cannot.
            traced_env["ASAN_OPTIONS"] += std::string(traced_env["ASAN_OPTIONS"].empty() ? "" : ":") + "detect_leaks=0";
            const auto killed =
                player_process::run_as(kPlayer, strace,
                                       {"-f", "-o", "/dev/null", "-e", std::string("trace=") + call, "-e", inject,
                                        player_process::player_copy_of(MV_LAUNCHER_EXE).string(), "list"},
                                       traced_env, m.base / "out", 120s);
            ran_through = killed.code == 0;
            const bool between_the_renames =
                present(m.home / "auth.new-key.tmp") &&
                player_process::read_all(m.key / "protect.key") != player_process::read_all(m.planted_key());

            const auto again = m.launcher({"list"});
            ASSERT_EQ(again.code, 0) << again.output;
            EXPECT_EQ(again.output.find("Planted"), std::string::npos);
            for (const Plant& p : kPlants) {
                SCOPED_TRACE(p.path);
                const fs::path path = m.at(p);
                if (p.after == After::NewFile) continue;
                if (p.owner == kPlayer && p.after == After::Private) {
                    EXPECT_EQ(info_of(path).st_uid, kPlayer);
                    EXPECT_EQ(mode_of(path), p.mode_after);
                    if (p.kind == Kind::File) EXPECT_EQ(player_process::read_all(path), bytes_of(p));
                } else if (p.after == After::NewKey) {
                    EXPECT_EQ(mode_of(path), 0600u);
                    EXPECT_NE(player_process::read_all(path), player_process::read_all(m.planted_key()));
                } else if (p.after == After::Sealed) {
                    EXPECT_EQ(mode_of(path), 0600u);
                    EXPECT_NE(again.output.find(fmt::format("Microsoft account: {}", kAccountName)), std::string::npos)
                        << again.output;
                    EXPECT_FALSE(opens_with(path, m.planted_key())) << "sealed under the new key";
                    if (between_the_renames)
                        EXPECT_NE(m.log().find("finished renewing the protection key"), std::string::npos) << m.log();
                } else if (p.owner == kPlayer) {
                    EXPECT_FALSE(present(path)) << "the launcher makes it again";
                } else if (p.after != After::Left) {
                    EXPECT_TRUE(!present(path) || info_of(path).st_uid == kPlayer);
                }
            }
            EXPECT_FALSE(present(m.home / "private-sweep.pending"));
            EXPECT_EQ(as_text(open_to_others(m.home)), "");
            EXPECT_EQ(as_text(temporaries_in({m.home, m.key})), "");
            // A second clean start finds nothing left to do and nothing of theirs in use.
            const auto third = m.launcher({"list"});
            ASSERT_EQ(third.code, 0) << third.output;
            EXPECT_EQ(third.output.find("Planted"), std::string::npos);
            EXPECT_EQ(as_text(open_to_others(m.home)), "");
        }
        EXPECT_TRUE(ran_through) << call << ": more calls than the sweep covers";
    }
}

// Every temporary name below `root` ("<name>.<pid>.<n>.<random>.tmp").
std::vector<std::string> temporaries_below(const fs::path& root) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.path().extension() == ".tmp") found.push_back(entry.path().string());
    return found;
}

// A write descriptor of the other user's, opened while the file was open to them and kept: a process of theirs
// that writes `bytes` over the file through it when told to.
class KeptDescriptor {
public:
    explicit KeptDescriptor(const fs::path& path) {
        int opened[2], told[2];
        if (::pipe2(opened, O_CLOEXEC) != 0 || ::pipe2(told, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            char ok = 0;
            if (::setgroups(0, nullptr) == 0 && ::setresgid(kOther, kOther, kOther) == 0 &&
                ::setresuid(kOther, kOther, kOther) == 0) {
                const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
                ok = fd >= 0 ? 1 : 0;
                (void)::write(opened[1], &ok, 1);
                char bytes[256];
                const ssize_t n = ::read(told[0], bytes, sizeof bytes);
                ::_exit(n > 0 && ::ftruncate(fd, 0) == 0 && ::pwrite(fd, bytes, n, 0) == n ? 0 : 1);
            }
            (void)::write(opened[1], &ok, 1);
            ::_exit(1);
        }
        ::close(opened[1]);
        ::close(told[0]);
        char ok = 0;
        held_ = ::read(opened[0], &ok, 1) == 1 && ok == 1;
        ::close(opened[0]);
        tell_ = told[1];
    }
    ~KeptDescriptor() {
        if (tell_ >= 0) ::close(tell_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    bool held() const { return held_; }
    // Whether the write through the kept descriptor went through.
    bool write(const std::string& bytes) {
        if (::write(tell_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return false;
        ::close(std::exchange(tell_, -1));
        int status = 0;
        const bool ended = ::waitpid(std::exchange(pid_, -1), &status, 0) > 0;
        return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t pid_ = -1;
    int tell_ = -1;
    bool held_ = false;
};

// The other user opened a file of the player's for writing while others could write it, and keeps the
// descriptor: after the start's refusal and the next start, what they write through it reaches nothing the
// launcher or the game uses, and nothing of the player's is lost. Also where the data folder is private
// already and only launcher.json was left open, and where an older build narrowed launcher.json in place
// (0600, its folder 0700): the first start of this build gives it a new file without a refusal.
TEST(FolderSweep, AWriteDescriptorKeptFromBeforeReachesNothingTheLauncherUses) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    constexpr const char* kConfig = R"({"profiles": [["Survival", "127.0.0.1:25565", "Alex", false]]})";
    enum class Then { Open, PrivateAlready, NarrowedByAnOlderBuild };
    const struct {
        const char* name;
        const char* path;  // below the home folder, which is the data folder too
        std::string bytes;
        Then then;
        // Below a game folder of the player's own that launcher.json chooses, open as the home folder.
        bool chosen = false;
    } cases[] = {
        {"launcher.json, its folder open", "launcher.json", kConfig, Then::Open},
        {"launcher.json, its folder private already", "launcher.json", kConfig, Then::PrivateAlready},
        {"launcher.json, narrowed in place by an older build", "launcher.json", kConfig, Then::NarrowedByAnOlderBuild},
        {"servers.json", "servers.json", R"([{"name":"Home","ip":"127.0.0.1"}])", Then::Open},
        {"a file the game reads", "game/options.txt", "fov:90", Then::Open},
        {"a world file", "game/saves/world1/region/r.0.0.mca", std::string(1 << 20, 'w'), Then::Open},
        {"the game's options.txt in the data folder", "options.txt", "fov:70", Then::Open},
        {"a world in the data folder", "saves/w/level.dat", "level", Then::Open},
        {"options.txt in the game folder chosen", "options.txt", "fov:70", Then::Open, true},
        {"a world in the game folder chosen", "saves/w/level.dat", "level", Then::Open, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Machine m(c.then == Then::Open ? 0777 : 0700);
        if (c.then == Then::PrivateAlready) ASSERT_EQ(m.launcher({"list"}).code, 0);
        // Open while the other user opens the file, as it once was.
        if (c.then != Then::Open) ::chmod(m.home.c_str(), 0777);
        const fs::path folder = c.chosen ? m.base / "mine" / "g" : m.home;
        if (c.chosen) {
            make_folder(m.base / "mine", kPlayer, 0755);
            make_folder(folder, kPlayer, 0777);
            make_file(m.home / "launcher.json", kPlayer, 0600,
                      fmt::format(R"({{"settings": {{"game_dir": "{}"}}}})", folder.string()));
        }
        const fs::path path = folder / c.path;
        Machine::folders_to(path);
        make_file(path, kPlayer, 0666, c.bytes);
        const ino_t old_ino = info_of(path).st_ino;
        KeptDescriptor theirs(path);
        ASSERT_TRUE(theirs.held());
        if (c.then == Then::NarrowedByAnOlderBuild) ::chmod(path.c_str(), 0600);
        if (c.then != Then::Open) ::chmod(m.home.c_str(), 0700);

        if (c.then == Then::NarrowedByAnOlderBuild) {
            const auto first = m.launcher({"list"});
            ASSERT_EQ(first.code, 0) << first.output;
            EXPECT_NE(m.log().find("gave " + path.string() + " a new file of yours alone, as the launcher reads it"),
                      std::string::npos)
                << m.log();
        } else {
            const auto refused = m.launcher({"list"});
            ASSERT_EQ(refused.code, 2) << refused.output;
            EXPECT_NE(refused.output.find("\n  " + path.string() + "\n" + kLookAtThem), std::string::npos)
                << refused.output;
        }
        const auto run = m.launcher({"list"});
        ASSERT_EQ(run.code, 0) << run.output;
        ASSERT_TRUE(theirs.write(kOthersConfig));

        EXPECT_EQ(player_process::read_all(path), c.bytes) << "what they write reaches nothing";
        EXPECT_NE(info_of(path).st_ino, old_ino);
        EXPECT_EQ(mode_of(path), 0600u);
        EXPECT_EQ(info_of(path).st_uid, kPlayer);
        if (std::string(c.path) == "launcher.json") {
            const auto after = m.launcher({"list"});
            EXPECT_NE(after.output.find("Survival"), std::string::npos) << after.output;
            EXPECT_EQ(after.output.find("Planted"), std::string::npos) << after.output;
        }
        EXPECT_EQ(as_text(temporaries_below(folder)), "");
        if (c.chosen) EXPECT_EQ(as_text(open_to_others(folder)), "");
    }
}

// A process of the player's own that holds a file open for writing, as a game the launcher did not start holds
// its save: it names itself `name` and writes what it is told through that descriptor until it is told to
// close it.
class PlayersWriter {
public:
    PlayersWriter(const fs::path& path, const char* name) {
        int opened[2], told[2];
        if (::pipe2(opened, O_CLOEXEC) != 0 || ::pipe2(told, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // Told to close once the test closes its end.
            ::close(told[1]);
            ::close(opened[0]);
            char ok = 0;
            // Dumpable again after the change of user, as a program the player starts is: /proc shows it to them.
            if (::setgroups(0, nullptr) == 0 && ::setresgid(kPlayer, kPlayer, kPlayer) == 0 &&
                ::setresuid(kPlayer, kPlayer, kPlayer) == 0 && ::prctl(PR_SET_DUMPABLE, 1) == 0 &&
                ::prctl(PR_SET_NAME, name) == 0) {
                const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
                ok = fd >= 0 ? 1 : 0;
                (void)::write(opened[1], &ok, 1);
                char bytes[256];
                for (ssize_t n; (n = ::read(told[0], bytes, sizeof bytes)) > 0;) {
                    ok = ::ftruncate(fd, 0) == 0 && ::pwrite(fd, bytes, n, 0) == n ? 1 : 0;
                    (void)::write(opened[1], &ok, 1);
                }
                ::_exit(0);
            }
            (void)::write(opened[1], &ok, 1);
            ::_exit(1);
        }
        ::close(opened[1]);
        ::close(told[0]);
        acks_ = opened[0];
        tell_ = told[1];
        held_ = acked();
    }
    ~PlayersWriter() { close(); }
    bool held() const { return held_; }
    pid_t pid() const { return pid_; }
    bool write(const std::string& bytes) {
        return ::write(tell_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && acked();
    }
    void close() {
        if (tell_ >= 0) ::close(std::exchange(tell_, -1));
        if (pid_ > 0) ::waitpid(std::exchange(pid_, -1), nullptr, 0);
        if (acks_ >= 0) ::close(std::exchange(acks_, -1));
    }

private:
    bool acked() {
        char ok = 0;
        return ::read(acks_, &ok, 1) == 1 && ok == 1;
    }
    pid_t pid_ = -1;
    int tell_ = -1;
    int acks_ = -1;
    bool held_ = false;
};

// A program of the player's own (a game the launcher did not start) saving into a file of theirs that others
// could write: the start leaves the file as it is and names the program; once the program has closed it, the
// next start gives it its new file, with every write the program made, and the other user's descriptor reaches
// nothing.
TEST(FolderSweep, AFileAProgramOfThePlayersWritesIsLeftToItUntilItClosesIt) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    Machine m;
    const fs::path save = m.home / "saves" / "w" / "level.dat";
    Machine::folders_to(save);
    make_file(save, kPlayer, 0666, "saved 1");
    const ino_t old_ino = info_of(save).st_ino;
    KeptDescriptor theirs(save);
    ASSERT_TRUE(theirs.held());
    PlayersWriter game(save, "mygame");
    ASSERT_TRUE(game.held());

    const auto refused = m.launcher({"list"});
    ASSERT_EQ(refused.code, 2) << refused.output;
    EXPECT_NE(refused.output.find(fmt::format("\n  {} is open for writing in mygame (pid {}): it was left as it is; "
                                              "close that program, and the next start gives it a new file.",
                                              save.string(), game.pid())),
              std::string::npos)
        << refused.output;
    EXPECT_EQ(info_of(save).st_ino, old_ino);
    ASSERT_TRUE(game.write("saved 2"));
    EXPECT_EQ(player_process::read_all(save), "saved 2");
    game.close();

    const auto given = m.launcher({"list"});
    ASSERT_EQ(given.code, 2) << given.output;
    EXPECT_NE(given.output.find("\n  " + save.string() + "\n" + kLookAtThem), std::string::npos) << given.output;
    ASSERT_EQ(m.launcher({"list"}).code, 0);
    ASSERT_TRUE(theirs.write("theirs"));
    EXPECT_EQ(player_process::read_all(save), "saved 2") << "every write of the player's program, none of theirs";
    EXPECT_NE(info_of(save).st_ino, old_ino);
    EXPECT_EQ(mode_of(save), 0600u);
}

// A game folder the player chose is looked at as the launcher's folders are: where another user may change a
// folder above it, the start refuses naming it and how to choose another; mended, the start goes on.
TEST(FolderSweep, AGameFolderChosenWhereOthersMayChangeItStopsTheStart) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    Machine m(0700);
    const fs::path shared = m.base / "shared";
    make_folder(shared, kPlayer, 0777);
    make_folder(shared / "g", kPlayer, 0700);
    make_file(m.home / "launcher.json", kPlayer, 0600,
              fmt::format(R"({{"settings": {{"game_dir": "{}"}}}})", (shared / "g").string()));

    const auto refused = m.launcher({"list"});
    ASSERT_EQ(refused.code, 2) << refused.output;
    EXPECT_NE(refused.output.find(shared.string()), std::string::npos) << refused.output;
    EXPECT_NE(refused.output.find("\nAlternatively, choose a game folder of yours that nobody else can change (the "
                                  "Game folder in the launcher's Settings)."),
              std::string::npos)
        << refused.output;
    ::chmod(shared.c_str(), 0755);
    const auto run = m.launcher({"list"});
    EXPECT_EQ(run.code, 0) << run.output;
}

// A launcher.json that others could write and that is larger than any the launcher writes is not read to give it
// a new file: the refusal says so and that moving it out is what works, never a limit that is not set.
TEST(FolderSweep, ALauncherJsonTooLargeToReadIsToBeMovedOut) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    Machine m;
    const fs::path config = m.home / "launcher.json";
    make_file(config, kPlayer, 0666, "");
    fs::resize_file(config, (std::uintmax_t{64} << 20) + 1);

    const auto refused = m.launcher({"list"});
    ASSERT_EQ(refused.code, 2) << refused.output;
    EXPECT_NE(refused.output.find(config.string() +
                                  ": other users could write it, and it could not be given a new file: it is larger "
                                  "than 64.0 MB, far beyond any such file the launcher writes, so what it holds was "
                                  "not read; it was left as it was.\nMove each such file out of the launcher's "
                                  "folders (the launcher then starts with its defaults), then start again.\n"),
              std::string::npos)
        << refused.output;
    EXPECT_EQ(refused.output.find("ulimit"), std::string::npos) << refused.output;
    fs::rename(config, m.base / "launcher.json.big");
    const auto run = m.launcher({"list"});
    EXPECT_EQ(run.code, 0) << run.output;
}

// The demo launcher trusts the local world's release key, whose secret half the build keeps: with it a test
// signs the installed record a player's installation leaves, and `play` starts the release's program.
struct DemoLauncher {
    fs::path exe;
    release::testing::TestSigner signer;

    explicit DemoLauncher(const Machine& m) : exe(m.base / "bin" / "MarvoltLauncher") {
        make_folder(exe.parent_path(), kPlayer, 0755);
        fs::copy_file(MV_DEMO_LAUNCHER_EXE, exe);
        fs::permissions(exe, fs::perms(0755));
        std::string hex = player_process::read_all(MV_WORLD_KEY_FILE);
        while (!hex.empty() && std::isspace(static_cast<unsigned char>(hex.back()))) hex.pop_back();
        const auto secret = hex_decode(hex);
        if (!secret || secret->size() != signer.secret_key.size()) return;
        std::copy(secret->begin(), secret->end(), signer.secret_key.begin());
        std::copy(secret->end() - 32, secret->end(), signer.public_key.begin());
    }
    player_process::Outcome run(Machine& m, const std::vector<std::string>& args) {
        return player_process::run_as(kPlayer, exe, args, m.env, m.base / "out", 120s);
    }
    // The release's program with `bytes` and its signed record, the player's, as an installation leaves them.
    void install(const Machine& m, const std::string& bytes, unsigned mode = 0755) {
        const fs::path game = m.home / "game";
        make_file(game / "Marvolt.exe", kPlayer, mode, bytes);
        release::testing::record_installed(game, signer);
        for (const auto name : {release::kInstalledManifestName, release::kInstalledSignatureName})
            (void)::chown((game / std::string(name)).c_str(), kPlayer, kPlayer);
    }
};

// What an older build left: the start's note of its walk, which this build's first start does not count.
void forget_this_builds_walk(const Machine& m) {
    for (const auto& entry : fs::recursive_directory_iterator(m.base))
        if (entry.path().filename() == "private-sweep.done") fs::remove(entry.path());
}

// A second user's racer: opens the release's program for writing while it is open to all, watches the reads of
// that file through their own descriptor (inotify), and right after the `after_reads`th read writes their program
// over it and closes: where that read is the last before the start, a start of the file that was hashed runs
// their bytes. With fewer reads seen they write when told to. Answers whether they wrote after that read.
class Racer {
public:
    Racer(const fs::path& program, std::string theirs, int after_reads) {
        int opened[2], told[2];
        if (::pipe2(opened, O_CLOEXEC) != 0 || ::pipe2(told, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only the parent's closing of its end tells them to write.
            ::close(told[1]);
            ::close(opened[0]);
            char ok = 0;
            int fd = -1, watch = -1;
            if (::setgroups(0, nullptr) == 0 && ::setresgid(kOther, kOther, kOther) == 0 &&
                ::setresuid(kOther, kOther, kOther) == 0) {
                fd = ::open(program.c_str(), O_WRONLY | O_CLOEXEC);
                watch = ::inotify_init1(IN_CLOEXEC);
                const std::string at = "/proc/self/fd/" + std::to_string(fd);
                ok = fd >= 0 && watch >= 0 && ::inotify_add_watch(watch, at.c_str(), IN_ACCESS) >= 0 ? 1 : 0;
            }
            (void)::write(opened[1], &ok, 1);
            if (!ok) ::_exit(1);
            // Each read of the file is an event; they write right after the `after_reads`th.
            int reads = 0;
            struct pollfd waits[2] = {{watch, POLLIN, 0}, {told[0], POLLIN, 0}};
            while (reads<after_reads&& ::poll(waits, 2, 120'000)> 0 && (waits[1].revents & (POLLIN | POLLHUP)) == 0) {
                alignas(struct inotify_event) char events[4096];
                const ssize_t n = ::read(watch, events, sizeof events);
                for (ssize_t at = 0; at < n; ++reads)
                    at += static_cast<ssize_t>(sizeof(struct inotify_event) +
                                               reinterpret_cast<const struct inotify_event*>(events + at)->len);
            }
            const bool seen = reads >= after_reads;
            const bool wrote = ::pwrite(fd, theirs.data(), theirs.size(), 0) == static_cast<ssize_t>(theirs.size());
            ::close(fd);
            ::_exit(wrote ? (seen ? 0 : 2) : 1);
        }
        ::close(opened[1]);
        ::close(told[0]);
        char ok = 0;
        held_ = ::read(opened[0], &ok, 1) == 1 && ok == 1;
        ::close(opened[0]);
        tell_ = told[1];
    }
    ~Racer() { (void)finish(); }
    bool held() const { return held_; }
    // Tells the racer to write if it has not, and answers whether it saw a read before it wrote.
    std::optional<bool> finish() {
        if (tell_ >= 0) ::close(std::exchange(tell_, -1));
        int status = 0;
        if (pid_ <= 0 || ::waitpid(std::exchange(pid_, -1), &status, 0) <= 0 || !WIFEXITED(status) ||
            WEXITSTATUS(status) == 1)
            return std::nullopt;
        return WEXITSTATUS(status) == 0;
    }

private:
    pid_t pid_ = -1;
    int tell_ = -1;
    bool held_ = false;
};

// The release's program was open to all while another user opened it for writing, and an older build narrowed
// it in place: the first start of this build gives it a new file, so what they write through their descriptor,
// right after `play` read it, reaches nothing that runs. Fifty tries, each from the state an older build left.
TEST(FolderSweep, TheReleasesProgramHeldFromBeforeRunsOnlyAsItsRecordGivesIt) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    Machine m(0700);
    DemoLauncher demo(m);
    const fs::path marks = m.base / "marks";
    make_folder(marks, kPlayer, 0777);
    const std::string ours = "#!/bin/sh\ntouch '" + (marks / "ours").string() + "'\nexit 7\n";
    std::string theirs = "#!/bin/sh\ntouch '" + (marks / "theirs").string() + "'\nexit 3\n";
    theirs.resize(ours.size(), '#');
    ASSERT_EQ(theirs.size(), ours.size()) << "their program fits in the release's";
    make_file(m.home / "launcher.json", kPlayer, 0600, R"({"profiles": [["Solo", "127.0.0.1:25565", "Alex", false]]})");
    const fs::path program = m.home / "game" / "Marvolt.exe";
    for (int attempt = 0; attempt < 50; ++attempt) {
        SCOPED_TRACE("try " + std::to_string(attempt + 1));
        // Open while they open it, as an older build under umask 0 left it; then narrowed in place.
        ::chmod(m.home.c_str(), 0755);
        ::chmod((m.home / "game").c_str(), 0755);
        fs::remove(program);
        demo.install(m, ours, 0666);
        // Each gap between the launcher's reads of the program in turn.
        Racer racer(program, theirs, 1 + attempt % 5);
        ASSERT_TRUE(racer.held());
        ::chmod(program.c_str(), 0755);
        ::chmod((m.home / "game").c_str(), 0700);
        ::chmod(m.home.c_str(), 0700);
        forget_this_builds_walk(m);
        fs::remove(marks / "ours");

        const auto played = demo.run(m, {"play"});
        const auto seen = racer.finish();
        ASSERT_TRUE(seen.has_value()) << "their write went through their descriptor";
        EXPECT_EQ(played.code, 7) << played.output;
        EXPECT_TRUE(present(marks / "ours"));
        ASSERT_FALSE(present(marks / "theirs")) << played.output;
        EXPECT_EQ(player_process::read_all(program), ours) << "their descriptor reaches the old file only";
    }
}

// The player opened the release's program to all themselves and narrowed it in place again before the next start,
// while another user kept a write descriptor: this build's first start has been, so no new file saves it. `play`
// asks whether anyone holds it open for writing before it takes the digest, so whichever of the launcher's reads
// they write after, it refuses (naming the repair) or runs the release's bytes. Fifty tries, their program runs
// in none.
TEST(FolderSweep, TheReleasesProgramNarrowedInPlaceByThePlayerRunsOnlyAsItsRecordGivesIt) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    Machine m(0700);
    DemoLauncher demo(m);
    const fs::path marks = m.base / "marks";
    make_folder(marks, kPlayer, 0777);
    const std::string ours = "#!/bin/sh\ntouch '" + (marks / "ours").string() + "'\nexit 7\n";
    std::string theirs = "#!/bin/sh\ntouch '" + (marks / "theirs").string() + "'\nexit 3\n";
    theirs.resize(ours.size(), '#');
    make_file(m.home / "launcher.json", kPlayer, 0600, R"({"profiles": [["Solo", "127.0.0.1:25565", "Alex", false]]})");
    const fs::path program = m.home / "game" / "Marvolt.exe";
    demo.install(m, ours);
    ASSERT_EQ(demo.run(m, {"list"}).code, 0) << "this build's first start";
    for (int attempt = 0; attempt < 50; ++attempt) {
        SCOPED_TRACE("try " + std::to_string(attempt + 1));
        // The player's own `chmod` opens it (and the way to it) while they open it for writing, then narrows.
        ::chmod(m.home.c_str(), 0755);
        ::chmod((m.home / "game").c_str(), 0755);
        ::chmod(program.c_str(), 0666);
        Racer racer(program, theirs, 1 + attempt % 4);
        ASSERT_TRUE(racer.held());
        ::chmod(program.c_str(), 0755);
        ::chmod((m.home / "game").c_str(), 0700);
        ::chmod(m.home.c_str(), 0700);
        fs::remove(marks / "ours");

        const auto played = demo.run(m, {"play"});
        const auto seen = racer.finish();
        ASSERT_TRUE(seen.has_value()) << "their write went through their descriptor";
        ASSERT_FALSE(present(marks / "theirs")) << played.output;
        if (played.code == 7) {
            EXPECT_TRUE(present(marks / "ours"));
        } else {
            EXPECT_EQ(played.code, 2) << played.output;
            EXPECT_NE(played.output.find("repair the game to have its files anew"), std::string::npos) << played.output;
        }
        // A new file for the next try, as the repair gives one.
        fs::remove(program);
        demo.install(m, ours);
    }
}

// The release's program without a verified record beside it is not installed: another user removed the record
// while the game folder was open to all, or it was open to all itself and the start took it out of use. `play`
// says so and names the install; the program does not run.
TEST(FolderSweep, TheReleasesProgramWithoutItsRecordIsNotInstalled) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    const struct {
        const char* name;
        std::function<void(const Machine&)> then;
    } rows[] = {
        {"the record removed", [](const Machine& m) { fs::remove(m.home / "game" / "installed.json"); }},
        {"the record open to all",
         [](const Machine& m) { ::chmod((m.home / "game" / "installed.json").c_str(), 0666); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Machine m(0700);
        DemoLauncher demo(m);
        make_file(m.home / "launcher.json", kPlayer, 0600,
                  R"({"profiles": [["Solo", "127.0.0.1:25565", "Alex", false]]})");
        const fs::path ran = m.base / "ran";
        demo.install(m, "#!/bin/sh\necho ran > '" + ran.string() + "'\nexit 7\n");
        row.then(m);
        // The first start of this build: a record open to all is taken out of use, the program kept.
        const auto played = demo.run(m, {"play"});
        EXPECT_TRUE(present(m.home / "game" / "Marvolt.exe"));
        EXPECT_EQ(played.code, 2) << played.output;
        EXPECT_NE(played.output.find((m.home / "game" / "Marvolt.exe").string() +
                                     " was not started: the game is not installed"),
                  std::string::npos)
            << played.output;
        EXPECT_NE(played.output.find("(MarvoltLauncher install, or Install in the launcher's window)"),
                  std::string::npos)
            << played.output;
        EXPECT_FALSE(present(ran));
    }
}

// A new file that does not fit (a file-size limit, a full disk) stops the start naming the file, the room it
// needs and the step that works for its cause, and nothing is lost: the file stands as it was, no temporary is
// left, and the start with room gives it its new file.
TEST(FolderSweep, ANewFileThatDoesNotFitRefusesNamingItAndLosesNothing) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    const std::string missing_strace = strace_missing();
    const std::string world(2 << 20, 'w');
    const struct {
        const char* name;
        const char* why;
        const char* step;
        std::function<player_process::Outcome(Machine&)> start;
    } cases[] = {
        {"a file-size limit",
         "its copy of 2.0 MB is larger than the files the launcher may write (0.5 MB, the file size limit; File too "
         "large)",
         "\nRaise the limit on the size of files the launcher may write (`ulimit -f unlimited` in the shell that "
         "starts it), then start again.\n",
         [](Machine& m) {
             return player_process::run_as(
                 kPlayer, "/bin/sh",
                 {"-c", "ulimit -f 1024 && exec \"$0\" list", player_process::player_copy_of(MV_LAUNCHER_EXE).string()},
                 m.env, m.base / "out", 120s);
         }},
        {"a full disk", "its copy needs 2.0 MB and the disk has ",
         "\nMake room on the disk (2.0 MB needed for the largest copy, ",
         [](Machine& m) { return traced_launcher(m, "copy_file_range", "error=ENOSPC"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) != "a file-size limit" && !missing_strace.empty()) GTEST_SKIP() << missing_strace;
        Machine m;
        const fs::path region = m.home / "game" / "saves" / "world1" / "region";
        Machine::folders_to(region / "r.0.0.mca");
        make_file(region / "r.0.0.mca", kPlayer, 0666, world);
        const ino_t old_ino = info_of(region / "r.0.0.mca").st_ino;

        const auto refused = c.start(m);
        ASSERT_EQ(refused.code, 2) << refused.output;
        EXPECT_NE(refused.output.find((region / "r.0.0.mca").string() +
                                      ": other users could write it, and it could not be given a new file: " + c.why),
                  std::string::npos)
            << refused.output;
        EXPECT_NE(refused.output.find(c.step), std::string::npos) << refused.output;
        EXPECT_EQ(refused.output.find("Move or remove"), std::string::npos) << refused.output;
        EXPECT_EQ(info_of(region / "r.0.0.mca").st_ino, old_ino);
        EXPECT_EQ(mode_of(region / "r.0.0.mca"), 0666u);
        EXPECT_EQ(player_process::read_all(region / "r.0.0.mca"), world);
        EXPECT_EQ(as_text(temporaries_below(m.home)), "");

        const auto named = m.launcher({"list"});
        ASSERT_EQ(named.code, 2) << named.output;
        EXPECT_NE(named.output.find("\n  " + (region / "r.0.0.mca").string() + "\n"), std::string::npos)
            << named.output;
        ASSERT_EQ(m.launcher({"list"}).code, 0);
        EXPECT_EQ(player_process::read_all(region / "r.0.0.mca"), world);
        EXPECT_EQ(mode_of(region / "r.0.0.mca"), 0600u);
    }
}

// A start killed at each step of giving the player's files new files (the note that names them, each copy,
// the sync of them all and each rename), then started twice: each file is whole at its name with its bytes,
// no temporary is left, and the refusal that names them comes once, from the start after the kill where the
// killed one did not get to it.
TEST(FolderSweep, AStartKilledWhileItGivesNewFilesLeavesEachWholeAndRefusesOnce) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    if (const auto missing = strace_missing(); !missing.empty()) GTEST_SKIP() << missing;
    const std::string world(1 << 20, 'w');
    const std::string config = R"({"profiles": [["Survival", "127.0.0.1:25565", "Alex", false]]})";
    const struct {
        const char* call;
        int most;
    } calls[] = {{"rename", 12}, {"copy_file_range", 12}, {"syncfs", 12}, {"renameat", 12}};
    // The open tree of the table above with a world, or only launcher.json open in a data folder that an
    // earlier start of this build made private.
    for (const bool folder_private : {false, true})
        for (const auto [call, most] : calls) {
            bool ran_through = false;
            for (int n = 1; n <= most && !ran_through; ++n) {
                SCOPED_TRACE(std::string(folder_private ? "private folder, " : "open tree, ") + call + " #" +
                             std::to_string(n));
                Machine m(folder_private ? 0700 : 0777);
                // Each file as it must stand after: its bytes and its mode.
                std::vector<std::tuple<fs::path, std::string, unsigned>> files;
                if (folder_private) {
                    ASSERT_EQ(m.launcher({"list"}).code, 0);
                    files.emplace_back(m.home / "launcher.json", config, 0600);
                } else {
                    m.plant_all([](const Plant& p) { return p.after == After::NewFile; });
                    for (const Plant& p : kPlants)
                        if (p.after == After::NewFile) files.emplace_back(m.at(p), bytes_of(p), p.mode & 0700u);
                    files.emplace_back(m.home / "game/saves/world1/region/r.0.0.mca", world, 0600);
                    Machine::folders_to(std::get<0>(files.back()));
                }
                for (const auto& [path, bytes, mode] : files) make_file(path, kPlayer, 0666, bytes);

                const auto killed = traced_launcher(m, call, "signal=KILL:when=" + std::to_string(n));
                ran_through = killed.code == 2 && killed.output.find(kLookAtThem) != std::string::npos;
                auto again = m.launcher({"list"});
                if (again.code == 2) {
                    EXPECT_FALSE(ran_through) << "refused twice: " << again.output;
                    EXPECT_NE(again.output.find(kLookAtThem), std::string::npos) << again.output;
                    again = m.launcher({"list"});
                }
                ASSERT_EQ(again.code, 0) << again.output;
                for (const auto& [path, bytes, mode] : files) {
                    SCOPED_TRACE(path.string());
                    EXPECT_EQ(mode_of(path), mode);
                    EXPECT_EQ(player_process::read_all(path), bytes);
                }
                EXPECT_EQ(as_text(temporaries_below(m.home)), "");
                EXPECT_FALSE(present(m.home / "private-sweep.pending"));
                ASSERT_EQ(m.launcher({"list"}).code, 0);
            }
            EXPECT_TRUE(ran_through) << call << ": more calls than the sweep covers";
        }
}

// What chooses the program the launcher starts (`game_path`) or the folder the game reads its files from
// (`settings.game_dir`), written by another user into the player's launcher.json while others could write it,
// is left out of its new file: the start's one refusal names it with its value and the step that chooses it
// again, and no later start, console or a start killed at any step of it, uses it. Every other value stays, and
// a player whose launcher.json nobody else could write keeps their choices through the first start of this
// build.
TEST(FolderSweep, AChoiceOfWhatRunsIsNeverTakenFromALauncherJsonOthersCouldWrite) {
    if (!player_process::can_act_as_other_users()) GTEST_SKIP() << "needs root to run the launcher as other users";
    const std::string missing_strace = strace_missing();
    constexpr const char* kProfiles = R"("profiles": [["Survival", "127.0.0.1:25565", "Alex", false]])";
    constexpr const char* kLeftOutOfIt =
        "Each is now a new file of yours alone with the same content, but for what is left out of launcher.json "
        "(below): what another user still holds of the old one no longer reaches it.";
    // A folder of the other user's with a program of theirs that leaves a mark when it runs as the player; the
    // player's own game (through their environment) leaves what it was given as its data folder.
    struct Theirs {
        fs::path folder, program, mark;
    };
    const auto theirs_in = [](Machine& m) {
        Theirs t{m.base / "theirs", m.base / "theirs" / "run.sh", m.base / "marks" / "theirs-ran"};
        make_folder(m.base / "marks", kPlayer, 0700);
        make_folder(t.folder, kOther, 0755);
        make_file(t.program, kOther, 0755, "#!/bin/sh\ntouch '" + t.mark.string() + "'\n");
        return t;
    };
    const auto players_game = [](Machine& m) {
        make_folder(m.base / "mine", kPlayer, 0755);
        const fs::path game = m.base / "mine" / "game.sh";
        make_file(game, kPlayer, 0755,
                  "#!/bin/sh\nprintf %s \"$MARVOLT_DATA_DIR\" > '" + (m.base / "marks" / "data-dir").string() + "'\n");
        return game;
    };
    // As the other user: what they write into the player's file.
    const auto written_by_them = [](Machine& m, const fs::path& path, const std::string& text) {
        const auto wrote =
            player_process::run_as(kOther, "/bin/sh", {"-c", "printf %s \"$1\" > \"$2\"", "sh", text, path.string()},
                                   m.env, m.base / "their-out", 60s);
        ASSERT_EQ(wrote.code, 0) << wrote.output;
    };

    const struct {
        const char* name;
        const char* field;
        bool killed;  // the first start is killed at each step of giving launcher.json its new file
        // The data folder private already, by an earlier start of this build; only launcher.json was left open
        // (the player's own chmod), and the folder open while the other user wrote.
        bool folder_private = false;
    } rows[] = {
        {"game_path", "game_path", false},
        {"settings.game_dir", "settings.game_dir", false},
        {"game_path, the start killed at each step", "game_path", true},
        {"game_path, the data folder private already", "game_path", false, true},
    };
    for (const auto& row : rows) {
        if (row.killed && !missing_strace.empty()) {
            std::cout << "[  SKIPPED ] " << row.name << ": " << missing_strace << "\n";
            continue;
        }
        const std::vector<std::pair<std::string, int>> steps =
            row.killed ? std::vector<std::pair<std::string, int>>{{"rename", 12}, {"syncfs", 12}, {"renameat", 12}}
                       : std::vector<std::pair<std::string, int>>{{"", 1}};
        for (const auto& [call, most] : steps) {
            bool ran_through = false;
            for (int n = 1; n <= most && !ran_through; ++n) {
                SCOPED_TRACE(std::string(row.name) + (call.empty() ? "" : ", " + call + " #" + std::to_string(n)));
                Machine m(row.folder_private ? 0700 : 0777);
                if (row.folder_private) ASSERT_EQ(m.launcher({"list"}).code, 0);
                const Theirs t = theirs_in(m);
                const fs::path config = m.home / "launcher.json";
                if (row.folder_private) ::chmod(m.home.c_str(), 0777);
                const std::string value =
                    std::string(row.field) == "game_path" ? t.program.string() : (t.folder / "data").string();
                make_file(config, kPlayer, 0666, std::string("{") + kProfiles + "}");
                written_by_them(m, config,
                                std::string(row.field) == "game_path"
                                    ? fmt::format(R"({{"game_path": "{}", {}}})", value, kProfiles)
                                    : fmt::format(R"({{"settings": {{"game_dir": "{}"}}, {}}})", value, kProfiles));
                if (row.folder_private) ::chmod(m.home.c_str(), 0700);
                const std::string named =
                    fmt::format("\n  {} was {}: it is not used until you choose it again ({})", row.field, value,
                                std::string(row.field) == "game_path" ? "MarvoltLauncher game <your game's path>"
                                                                      : "the Game folder in the launcher's Settings");

                // The refusal that names the files names what was left out, once, whether the start that gave the
                // new file got to it or the next one did.
                int named_times = 0;
                auto start = row.killed ? traced_launcher(m, call, "signal=KILL:when=" + std::to_string(n))
                                        : m.launcher({"list"});
                if (row.killed) {
                    ran_through = start.code == 2 && start.output.find(kLeftOutOfIt) != std::string::npos;
                    named_times += start.output.find(named) != std::string::npos;
                    const std::string left = player_process::read_all(config);
                    EXPECT_TRUE(left.find(value) == std::string::npos || mode_of(config) == 0666u)
                        << "the old file, or one without their choice: " << left;
                    start = m.launcher({"list"});
                }
                if (start.code == 2) {
                    // What was left out is said as such, never a ready command that chooses their value again.
                    EXPECT_NE(start.output.find(kLeftOutOfIt), std::string::npos) << start.output;
                    EXPECT_NE(start.output.find("look at them before you start the launcher again.\nLeft out of the "
                                                "new launcher.json"),
                              std::string::npos)
                        << start.output;
                    EXPECT_EQ(start.output.find("MarvoltLauncher game " + value), std::string::npos) << start.output;
                    named_times += start.output.find(named) != std::string::npos;
                    start = m.launcher({"list"});
                }
                EXPECT_EQ(named_times, 1);
                ASSERT_EQ(start.code, 0) << start.output;
                EXPECT_NE(start.output.find("Survival"), std::string::npos) << "the profiles stay: " << start.output;
                const std::string now = player_process::read_all(config);
                EXPECT_EQ(now.find(value), std::string::npos) << now;
                EXPECT_EQ(mode_of(config), 0600u);

                if (std::string(row.field) == "game_path") {
                    const auto play = m.launcher({"play"});
                    EXPECT_EQ(play.code, 2) << play.output;
                    EXPECT_NE(play.output.find("game not found: " + (m.home / "game" / "Marvolt.exe").string()),
                              std::string::npos)
                        << play.output;
                } else {
                    m.env["MARVOLT_GAME_EXE"] = players_game(m).string();
                    const auto play = m.launcher({"play"});
                    EXPECT_EQ(play.code, 0) << play.output;
                    EXPECT_EQ(player_process::read_all(m.base / "marks" / "data-dir"), m.home.string());
                }
                EXPECT_FALSE(present(t.mark)) << "their program ran as the player";
            }
            if (row.killed) EXPECT_TRUE(ran_through) << call << ": more calls than the start makes";
        }
    }

    // The player's own launcher.json, which nobody else could write, through the first start of this build
    // (an older build's walk noted as done): its new file keeps their choices, and their game plays.
    Machine m(0700);
    make_folder(m.base / "marks", kPlayer, 0700);
    const fs::path game = players_game(m);
    const fs::path dir = m.base / "mine" / "data";
    make_file(m.home / "launcher.json", kPlayer, 0600,
              fmt::format(R"({{"game_path": "{}", "settings": {{"game_dir": "{}"}}, {}}})", game.string(), dir.string(),
                          kProfiles));
    make_file(m.home / "private-sweep.done", kPlayer, 0600, "walk 2\n");
    const ino_t before = info_of(m.home / "launcher.json").st_ino;
    const auto first = m.launcher({"list"});
    ASSERT_EQ(first.code, 0) << first.output;
    EXPECT_NE(info_of(m.home / "launcher.json").st_ino, before) << "the first start of this build gave it a new file";
    const auto play = m.launcher({"play"});
    EXPECT_EQ(play.code, 0) << play.output;
    EXPECT_EQ(player_process::read_all(m.base / "marks" / "data-dir"), dir.string());
}

}  // namespace
}  // namespace mv::launcher::testing::folder_sweep

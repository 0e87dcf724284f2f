/*
 * Tests install_files, which moves staged release files into a game folder, and next_old_name,
 * which picks the aside name for a file that is being replaced. Each test builds a Placement
 * holding a temporary staging folder and game folder, stages the release with stage(), seeds the
 * game folder with put(), and then checks what install_files left on disk. A differing file in the
 * way is renamed to the first free name.old-N rather than overwritten, and an identical one is
 * left alone. Files of a passed installed manifest that the new release lacks are moved aside. A
 * failure part-way reports whether its roll-back completed and restores the folder.
 */
#include "mv/game/file_placement.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <fmt/format.h>

#include "builders.hpp"
#include "mv/fakes/test_env.hpp"

namespace mv::game {
namespace {

namespace fs = std::filesystem;
using release::testing::read_all;
using release::testing::TempDir;
using release::testing::TestFile;
using release::testing::write_all;

// dir must stay the first member: staging and game are initialised from it in declaration order,
// so moving it below them would read a TempDir not yet constructed.
struct Placement {
    TempDir dir;
    fs::path staging = dir / "staging";
    fs::path game = dir / "game";

    // Stages the files and answers their manifest entries.
    std::vector<release::FileEntry> stage(const std::vector<TestFile>& files) {
        for (const auto& f : files) {
            // Parent folders are made first so that nested paths such as Lib/Core.dll can be
            // written.
            fs::create_directories((staging / f.path).parent_path());
            write_all(staging / f.path, f.data);
        }
        return release::testing::manifest_for(files).files;
    }
    // Writes straight into the game folder, standing for files left there by an earlier release or
    // by the user.
    void put(const std::string& rel, std::string_view data) {
        fs::create_directories((game / rel).parent_path());
        write_all(game / rel, data);
    }
};

// Worked case: Marvolt.exe differs and Marvolt.exe.old-1 is already taken, so the old exe goes to
// .old-2 and the leftover is untouched; same.dll matches its staged bytes, so its write time must
// not change.
TEST(FilePlacement, IdenticalFileIsLeftAloneAndOthersAreMovedAsideNotOverwritten) {
    Placement p;
    auto files = p.stage({{"Marvolt.exe", "new exe"}, {"same.dll", "same"}});
    p.put("Marvolt.exe", "old exe");
    p.put("Marvolt.exe.old-1", "earlier leftover");
    p.put("same.dll", "same");
    const auto same_time = fs::last_write_time(p.game / "same.dll");

    ASSERT_TRUE(install_files(p.staging, p.game, files, nullptr));

    EXPECT_EQ(read_all(p.game / "Marvolt.exe"), "new exe");
    EXPECT_EQ(read_all(p.game / "Marvolt.exe.old-2"), "old exe") << "the next free aside name is taken";
    EXPECT_EQ(read_all(p.game / "Marvolt.exe.old-1"), "earlier leftover");
    EXPECT_EQ(fs::last_write_time(p.game / "same.dll"), same_time);
    EXPECT_TRUE(fs::exists(p.staging / "same.dll")) << "the staged copy of a current file is not used";
}

TEST(FilePlacement, ObsoleteFilesOfTheOldReleaseAreMovedAsideAndEmptiedFoldersRemoved) {
    Placement p;
    auto files = p.stage({{"Marvolt.exe", "exe"}, {"Lib/Core.dll", "core"}});
    p.put("lib/core.dll", "old core");  // same path but for letter case: not obsolete
    p.put("mods/old/gone.jar", "gone");
    p.put("mods/keep.txt", "user file");
    // Three installed paths: lib/core.dll matches the new Lib/Core.dll apart from case and is
    // kept; gone.jar is not in the new release and is moved aside; missing.bin is absent on disk,
    // which must not make the install fail.
    release::Manifest installed = release::testing::manifest_for(
        {{"lib/core.dll", "old core"}, {"mods/old/gone.jar", "gone"}, {"missing.bin", "x"}});

    ASSERT_TRUE(install_files(p.staging, p.game, files, &installed));

    EXPECT_TRUE(fs::exists(p.game / "lib/core.dll"));
    EXPECT_FALSE(fs::exists(p.game / "lib/core.dll.old-1"));
    EXPECT_FALSE(fs::exists(p.game / "mods/old/gone.jar"));
    EXPECT_EQ(read_all(p.game / "mods/old/gone.jar.old-1"), "gone") << "moved aside, not deleted";
    // mods/keep.txt is in neither manifest, so it stays where it is.
    EXPECT_TRUE(fs::exists(p.game / "mods/keep.txt"));
}

TEST(FilePlacement, WithoutAnInstalledReleaseNothingIsObsolete) {
    Placement p;
    auto files = p.stage({{"Marvolt.exe", "exe"}});
    p.put("extra/file.txt", "stays");
    ASSERT_TRUE(install_files(p.staging, p.game, files, nullptr));
    EXPECT_EQ(read_all(p.game / "extra/file.txt"), "stays");
}

// The third file needs folder c, which already exists as a plain file, so placement fails after
// a.bin was replaced and b.bin added; d.bin and e.bin are never reached.
TEST(FilePlacement, FailureOnTheThirdOfFiveFilesRollsEverythingBack) {
    Placement p;
    auto files =
        p.stage({{"a.bin", "new a"}, {"b.bin", "new b"}, {"c/x.bin", "new x"}, {"d.bin", "d"}, {"e.bin", "e"}});
    p.put("a.bin", "old a");
    // A plain file where the third file needs a folder: its parent cannot be created.
    p.put("c", "in the way");

    auto placed = install_files(p.staging, p.game, files, nullptr);

    ASSERT_FALSE(placed);
    // rollback_complete says every earlier step was undone; the error text names the directory
    // that could not be created.
    EXPECT_TRUE(placed.error().rollback_complete);
    EXPECT_EQ(placed.error().error.text(), fmt::format("creating directory {}", (p.game / "c").string()));
    EXPECT_EQ(read_all(p.game / "a.bin"), "old a") << "what was moved aside is put back";
    EXPECT_FALSE(fs::exists(p.game / "a.bin.old-1"));
    EXPECT_FALSE(fs::exists(p.game / "b.bin")) << "new files are removed";
    EXPECT_FALSE(fs::exists(p.game / "d.bin"));
}

#ifndef _WIN32
// A copy killed part-way (staging on another file system) left its temporary file beside its target: the
// next placement removes those of ended processes for the release's files, and nothing else.
TEST(FilePlacement, TheTemporaryFilesOfKilledCopiesGo) {
    Placement p;
    auto files = p.stage({{"Marvolt.exe", "exe"}, {"lib/core.dll", "core"}});
    const int ended = fakes::ended_process_id();
    const auto temporary = [&](const std::string& target, int pid) {
        // The name is the target path followed by a process id and a fixed suffix; only the
        // process id differs between the cases.
        return fmt::format("{}.{}.0.a3f09c.tmp", target, pid);
    };
    const std::vector<std::string> gone = {temporary("Marvolt.exe", ended), temporary("lib/core.dll", ended)};
    // Kept: one names the parent process, which is still running, and one belongs to a path the
    // release does not contain, even though its process has ended.
    const std::vector<std::string> kept = {temporary("lib/core.dll", ::getppid()), temporary("lib/mine.dll", ended)};
    for (const auto& name : gone) p.put(name, "half");
    for (const auto& name : kept) p.put(name, "other");

    ASSERT_TRUE(install_files(p.staging, p.game, files, nullptr));

    EXPECT_EQ(read_all(p.game / "lib/core.dll"), "core");
    for (const auto& name : gone) EXPECT_FALSE(fs::exists(p.game / name)) << name;
    for (const auto& name : kept) EXPECT_EQ(read_all(p.game / name), "other") << name;
}
#endif

TEST(FilePlacement, NextOldNameSkipsTakenNames) {
    TempDir dir;
    // Counting starts at .old-1 and skips every taken name, file or folder: with .old-1 a file and
    // .old-2 a folder, .old-3 is answered.
    EXPECT_EQ(next_old_name(dir / "x.dll"), dir / "x.dll.old-1");
    write_all(dir / "x.dll.old-1", "");
    fs::create_directory(dir / "x.dll.old-2");
    EXPECT_EQ(next_old_name(dir / "x.dll"), dir / "x.dll.old-3");
}

}  // namespace
}  // namespace mv::game

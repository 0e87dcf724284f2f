// The Mojang phase of the game job (client jar, version description, asset index, objects, completion
// marker) killed at every point it changes the disk, then run once more, alternately as an install and
// as a repair: that run completes the version, and no partial file of the killed process is left in
// the game's folders.

#include <gtest/gtest.h>

#include "builders.hpp"
#include "kill_runner.hpp"
#include "mojang_world.hpp"

namespace {

namespace fs = std::filesystem;
using namespace mv::killpoints;

// The files a write cut off leaves: "<name>.<pid>.part" downloads and writes, "*.tmp" saves.
std::vector<std::string> leftovers(const fs::path& home) {
    std::vector<std::string> out;
    for (const auto& file : files_below(home))
        if (file.ends_with(".part") || file.ends_with(".tmp")) out.push_back(file);
    return out;
}

TEST(MojangKill, EveryPointEndsWithTheVersionCompleteAndNoPartialFile) {
    mv::assets::testing::MojangWorld world(6);
    mv::release::testing::TempDir dir;
    const fs::path root = dir / "root", home = root / "home", scratch = dir / "scratch", data = dir / "data";
    fs::create_directories(home);
    fs::create_directories(scratch);
    auto job = [&](const char* mode) {
        return std::vector<std::string>{MV_KILL_HELPER,      "assets",      mode,
                                        world.server.base(), home.string(), data.string()};
    };
    auto complete = [&] {
        if (!fs::exists(home / "versions" / world.version / (world.version + ".jar"))) return false;
        for (const auto& o : world.objects)
            if (!fs::exists(mv::assets::asset_object_path(home / "assets", o.hash))) return false;
        return true;
    };

    long point = 1;
    for (;; ++point) {
        fs::remove_all(home);
        fs::create_directories(home);
        ChildRun killed = run_with_kill(job("install"), root, scratch, point, point % 2 == 1);
        if (!killed.killed) {
            ASSERT_EQ(killed.exit_code, 0) << "the run without a kill failed: " << killed.out;
            EXPECT_TRUE(complete());
            break;
        }
        const std::string where = "killed at " + killed.note;
        const char* again_mode = point % 4 < 2 ? "install" : "repair";
        ChildRun again = run_with_kill(job(again_mode), root, scratch, 0);
        ASSERT_EQ(again.exit_code, 0) << where << ": " << again.out;
        EXPECT_TRUE(complete()) << where;
        EXPECT_EQ(leftovers(home), std::vector<std::string>{}) << where << ", then a " << again_mode;
        if (HasFailure()) break;
    }
    EXPECT_GT(point, 20) << "the download should pass many points";
    std::cout << "Mojang phase: " << point - 1 << " kill points\n";
}

}  // namespace

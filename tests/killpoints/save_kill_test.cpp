// The saves of launcher.json, servers.json and auth.json killed at every point they change the disk:
// what the launcher reads at its next start is the list before the save or the list after it, never
// nothing, and saving again works; the next save of launcher.json also removes the temporary file that
// the killed one left.

#include <gtest/gtest.h>

#include <functional>

#include "builders.hpp"
#include "kill_runner.hpp"
#include "mv/auth/account_file.hpp"
#include "mv/home/config.hpp"
#include "mv/servers/server_list.hpp"
#include "mv/platform/data_protection.hpp"

namespace {

namespace fs = std::filesystem;
using namespace mv::killpoints;

// What the next start reads of the file: the number of its entries (0 when it reads as nothing).
using ReadBack = std::function<int(const fs::path& data)>;

int profiles(const fs::path& data) { return static_cast<int>(mv::home::load_config(data).profiles.size()); }

int servers(const fs::path& data) { return static_cast<int>(mv::servers::load_servers(data).size()); }

int account(const fs::path& data) {
    mv::platform::UserKeyProtector protector(data / "protection.key");
    auto stored = mv::auth::load_auth_file(data / "auth.json", protector);
    if (!stored) return 0;
    return stored->name.starts_with("Player") ? std::stoi(stored->name.substr(6)) : -1;
}

// The temporary files of saves in the data folder.
std::vector<std::string> temporary_files(const fs::path& data) {
    std::vector<std::string> out;
    for (const auto& file : files_below(data))
        if (file.ends_with(".tmp")) out.push_back(file);
    return out;
}

TEST(SaveKill, EachSaveLeavesTheOldOrTheNewFile) {
    const struct {
        const char* command;
        ReadBack read;
        bool sweeps;  // the next save removes what a killed one left
    } saves[] = {{"save-config", profiles, true}, {"save-servers", servers, false}, {"save-account", account, false}};
    for (const auto& save : saves) {
        mv::release::testing::TempDir dir;
        const fs::path root = dir / "root", data = root / "data", base = dir / "base", scratch = dir / "scratch";
        fs::create_directories(data);
        fs::create_directories(scratch);
        auto job = [&](int n) {
            return std::vector<std::string>{MV_KILL_HELPER, save.command, data.string(), std::to_string(n)};
        };
        for (int n : {1, 2}) ASSERT_EQ(run_with_kill(job(n), root, scratch, 0).exit_code, 0) << save.command;
        ASSERT_EQ(save.read(data), 2) << save.command;
        fs::copy(data, base, fs::copy_options::recursive);

        long point = 1;
        for (;; ++point) {
            restore(base, data);
            ChildRun killed = run_with_kill(job(3), root, scratch, point, point % 2 == 1);
            if (!killed.killed) {
                ASSERT_EQ(killed.exit_code, 0) << save.command << ": " << killed.out;
                break;
            }
            const int read = save.read(data);
            EXPECT_TRUE(read == 2 || read == 3) << save.command << " killed at " << killed.note << ": read " << read;
            ASSERT_EQ(run_with_kill(job(3), root, scratch, 0).exit_code, 0) << save.command;
            EXPECT_EQ(save.read(data), 3) << save.command << " killed at " << killed.note;
            if (save.sweeps)
                EXPECT_EQ(temporary_files(data), std::vector<std::string>{})
                    << save.command << " killed at " << killed.note;
            if (HasFailure()) break;
        }
        EXPECT_GT(point, 2) << save.command;
        std::cout << save.command << ": " << point - 1 << " kill points\n";
    }
}

}  // namespace

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "mv/common/files.hpp"
#include "mv/platform/leftovers.hpp"
#include "../temp_dir.hpp"

namespace mv::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

// The id of a process that has ended and been reaped: it names no process any more.
int ended_pid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

TEST(Leftovers, AWriterCountsAsRunningOnlyWhileItsProcessCouldHaveWrittenTheFile) {
    const auto now = fs::file_time_type::clock::now();
    EXPECT_TRUE(writer_may_run(::getpid(), now));
    EXPECT_TRUE(writer_may_run(::getppid(), now));
    EXPECT_FALSE(writer_may_run(ended_pid(), now));
    EXPECT_FALSE(writer_may_run(0, now));
    EXPECT_FALSE(writer_may_run(-1, now));
    // A file last written long before the process that has the id now started: the id was reused.
    EXPECT_FALSE(writer_may_run(::getpid(), now - 24h));

    // Ended but not yet reaped: it writes nothing any more.
    const pid_t zombie = ::fork();
    if (zombie == 0) ::_exit(0);
    // Until it has ended, however long a busy machine takes to run it, and without reaping it.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(writer_may_run(zombie, now));
    int status = 0;
    ::waitpid(zombie, &status, 0);
}

TEST(Leftovers, OnlyFilesOfEndedWritersGo) {
    TempDir dir;
    const int dead = ended_pid();
    const auto name = [](int pid) { return "file." + std::to_string(pid) + ".part"; };
    for (const auto& file :
         {name(dead), name(::getpid()), name(::getppid()), std::string("other.part"), std::string("file.12x.part")})
        std::ofstream(dir.path() / file) << "x";
    fs::create_directory(dir.path() / ("folder." + std::to_string(dead) + ".part"));

    remove_files_of_ended_writers(dir.path(), [](std::string_view file) -> std::optional<int> {
        if (!file.ends_with(".part")) return std::nullopt;
        const auto stem = file.substr(0, file.size() - 5);
        return mv::parse_pid_field(stem.substr(stem.rfind('.') + 1));
    });
    EXPECT_FALSE(fs::exists(dir.path() / name(dead)));
    EXPECT_TRUE(fs::exists(dir.path() / name(::getpid()))) << "this process's own file may be in use";
    EXPECT_TRUE(fs::exists(dir.path() / name(::getppid()))) << "a running writer's file stays";
    EXPECT_TRUE(fs::exists(dir.path() / "other.part"));
    EXPECT_TRUE(fs::exists(dir.path() / "file.12x.part"));
    EXPECT_TRUE(fs::is_directory(dir.path() / ("folder." + std::to_string(dead) + ".part")));
    remove_files_of_ended_writers(dir.path() / "missing", [](std::string_view) { return 1; });  // quietly nothing
}

}  // namespace
}  // namespace mv::platform

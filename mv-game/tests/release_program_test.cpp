/*
 * POSIX-only tests of check_release_program. They take a program opened through open_for_reading
 * with Links::Refuse, check it against a FileEntry for the expected bytes, and look at the
 * CheckedFiles record saved in the data folder. The first test gives each refusal kind its own row
 * and shows that only an accepted file is written to the record. The second shows that a noted
 * file is hashed again after an in-place change, and that a leftover temporary from a dead writer
 * is removed by the next save.
 */
#include "mv/game/release_program.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include <fmt/format.h>

#include "builders.hpp"
#include "mv/common/crypto.hpp"
#include "mv/common/files.hpp"
#include "mv/home/layout.hpp"

namespace mv::game::loaded_files_test {
namespace {

namespace fs = std::filesystem;
using Fault = LoadRefusal::Kind;
using release::testing::TempDir;
using release::testing::write_all;

const std::string kProgram = "#!/bin/sh\nexit 0\n";

release::FileEntry entry_for(const std::string& bytes) {
    // The expected entry uses kGameExe's name with the size and hex SHA-256 of the given bytes.
    return {std::string(release::kGameExe), bytes.size(), hex_encode(sha256(bytes))};
}

// It yields an empty string when no record was saved, so searches in it find nothing.
std::string record_of(const fs::path& data) { return read_file(data / home::kCheckedProgramName).value_or(""); }

// Each way a file the game loads may not be used, told apart; only a file found whole is noted, and nothing of
// another user's write, a holder or a mode keeps a file from being looked at again.
TEST(LoadedFiles, EachFaultIsToldAndOnlyAWholeFileIsNoted) {
    const struct {
        const char* name;
        // writer lets the "held" row keep its stream open through the check; it closes when the
        // iteration ends.
        std::function<void(const fs::path& program, std::optional<std::ofstream>& writer)> change;
        std::optional<Fault> refused;
    } rows[] = {
        {"as the release gives it", [](const fs::path&, auto&) {}, std::nullopt},
        {"with a second name of the player's, as a hard-linked snapshot gives it",
         [](const fs::path& p, auto&) { fs::create_hard_link(p, p.parent_path() / "snapshot"); }, std::nullopt},
        {"others could write it", [](const fs::path& p, auto&) { fs::permissions(p, fs::perms(0757)); },
         Fault::OthersWrite},
        {"held open for writing by another process",
         [](const fs::path& p, auto& writer) { writer.emplace(p, std::ios::in | std::ios::out); }, Fault::Held},
        {"changed in place, its size kept",
         [](const fs::path& p, auto&) { std::ofstream(p, std::ios::in | std::ios::out) << "#?"; }, Fault::Differs},
        {"without its execute bit", [](const fs::path& p, auto&) { fs::permissions(p, fs::perms(0644)); },
         Fault::NotExecutable},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const fs::path program = dir / "Marvolt.exe", data = dir / "data";
        fs::create_directories(data);
        write_all(program, kProgram);
        fs::permissions(program, fs::perms(0755));
        std::optional<std::ofstream> writer;
        row.change(program, writer);

        auto file = open_for_reading(program, Links::Refuse);
        ASSERT_TRUE(file.has_value());
        CheckedFiles checked(data);
        const auto refusal = check_release_program(*file, entry_for(kProgram), checked);
        checked.save();
        // The refusal kind, or nullopt when the file is accepted, must match the row; the
        // refusal's reason is printed on failure.
        EXPECT_EQ(refusal ? std::optional(refusal->kind) : std::nullopt, row.refused) << (refusal ? refusal->why : "");
        // The record contains "device" only when the file was noted, which must happen exactly for
        // rows with no refusal.
        EXPECT_EQ(record_of(data).find("\"device\"") != std::string::npos, !row.refused);
    }
}

// A file noted whole and written afterwards, its size kept, is hashed again (its change time moved on); the
// temporary of a write of the record that a kill cut short goes with the next write.
TEST(LoadedFiles, ANoteHoldsOnlyForTheFileAsItStoodAndAKilledWritesTemporaryGoes) {
    TempDir dir;
    const fs::path program = dir / "Marvolt.exe", data = dir / "data";
    fs::create_directories(data);
    write_all(program, kProgram);
    fs::permissions(program, fs::perms(0755));
    // The forked child exits at once and is reaped, so its pid belongs to no living process. A
    // temporary named after it looks like a write cut short by a kill.
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    ::waitpid(ended, nullptr, 0);
    const fs::path leftover =
        data / fmt::format("{}.{}.1.0123abcd.tmp", home::kCheckedProgramName, static_cast<int>(ended));
    write_all(leftover, "{\"files\": [");
    // Setting its modification time an hour back makes the leftover an old one.
    fs::last_write_time(leftover, fs::file_time_type::clock::now() - std::chrono::hours(1));

    const auto check = [&] {
        auto file = open_for_reading(program, Links::Refuse);
        CheckedFiles checked(data);
        auto refusal = check_release_program(*file, entry_for(kProgram), checked);
        checked.save();
        return refusal;
    };
    EXPECT_FALSE(check().has_value());
    EXPECT_FALSE(fs::exists(leftover));
    // The second check finds the note saved by the first and is still accepted.
    EXPECT_FALSE(check().has_value()) << "noted";
    // Overwriting the first two bytes in place keeps the size but moves the change time, so the
    // note no longer holds and rehashing finds the bytes differ.
    std::ofstream(program, std::ios::in | std::ios::out) << "#?";
    const auto changed = check();
    ASSERT_TRUE(changed.has_value());
    EXPECT_EQ(changed->kind, Fault::Differs);
}

}  // namespace
}  // namespace mv::game::loaded_files_test
#endif

// The Windows services behind the platform headers: roaming folder, clock, DPAPI, the instance lock and
// the start-up entry.
#include <gtest/gtest.h>

#include <windows.h>

#include <condition_variable>
#include <ctime>
#include <mutex>

#include "../temp_dir.hpp"
#include "mv/common/win_path.hpp"
#include "mv/platform/clock.hpp"
#include "mv/platform/data_protection.hpp"
#include "mv/platform/desktop_open.hpp"
#include "mv/platform/roaming.hpp"
#include "mv/platform/single_instance.hpp"
#include "mv/platform/startup_entry.hpp"

namespace mv::platform {
namespace {

using namespace std::chrono_literals;

// APPDATA wins; an empty APPDATA falls back to USERPROFILE with AppData\Roaming appended, and with
// neither set the result is ".".
TEST(WindowsRoaming, AppDataThenProfileThenHere) {
    EXPECT_EQ(
        roaming_dir(fixed_env({{"APPDATA", R"(D:\Users\Ann\AppData\Roaming)"}, {"USERPROFILE", R"(D:\Users\Ann)"}})),
        std::filesystem::path(LR"(D:\Users\Ann\AppData\Roaming)"));
    EXPECT_EQ(roaming_dir(fixed_env({{"APPDATA", ""}, {"USERPROFILE", R"(D:\Users\Ann)"}})),
              std::filesystem::path(LR"(D:\Users\Ann\AppData\Roaming)"));
    EXPECT_EQ(roaming_dir(fixed_env({})), std::filesystem::path("."));
}

TEST(WindowsRoaming, ProcessEnvironmentIsReadAsUnicode) {
    SetEnvironmentVariableW(L"APPDATA", L"C:\\Użytkownicy\\Zoë\\中文");
    // The variable is set through the wide API; roaming_dir must keep it wide, and process_env
    // must return it as UTF-8.
    EXPECT_EQ(roaming_dir(process_env()).native(), L"C:\\Użytkownicy\\Zoë\\中文");
    EXPECT_EQ(process_env()("APPDATA"), "C:\\Użytkownicy\\Zoë\\中文");
    EXPECT_EQ(process_env()("MV_SURELY_NOT_SET"), std::nullopt);
    // And written as Unicode, into the environment that is read.
    ASSERT_TRUE(set_process_env("MV_TEST_SET", "C:\\Użytkownicy\\Zoë\\中文").has_value());
    EXPECT_EQ(process_env()("MV_TEST_SET"), "C:\\Użytkownicy\\Zoë\\中文");
    // A null value deletes the variable, so later tests do not see it.
    SetEnvironmentVariableW(L"MV_TEST_SET", nullptr);
}

TEST(WindowsClock, PreciseFileTimeAgreesWithTheCRuntime) {
    const std::uint64_t now = utc_file_time_now();
    const std::uint64_t crt = file_time_from_unix(static_cast<std::int64_t>(std::time(nullptr)), 0);
    // File times count 100 ns ticks, so 50'000'000 is 5 s; the difference is taken in whichever
    // order keeps it from wrapping below zero.
    EXPECT_LT(now > crt ? now - crt : crt - now, 50'000'000ull);  // 5 s
}

TEST(Dpapi, RoundTripAndChangedDataFails) {
    DpapiProtector dpapi;
    const std::string secret = "M.R3_BAY.refresh-token-ünï";
    const Bytes clear(secret.begin(), secret.end());
    auto sealed = dpapi.protect(clear);
    ASSERT_TRUE(sealed) << sealed.error().display();
    // The sealed blob must not hold the clear bytes verbatim.
    EXPECT_EQ(std::search(sealed->begin(), sealed->end(), clear.begin(), clear.end()), sealed->end());
    EXPECT_EQ(dpapi.unprotect(*sealed).value(), clear);

    Bytes changed = *sealed;
    changed.back() ^= 0x01;  // in the signature that closes the blob
    // Both a blob with one flipped bit and three bytes that form no blob must fail to unprotect.
    EXPECT_FALSE(dpapi.unprotect(changed));
    EXPECT_FALSE(dpapi.unprotect(Bytes{1, 2, 3}));
}

TEST(WindowsInstance, SecondAttemptTellsTheHolder) {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> heard;
    // The process id in the name keeps concurrent test runs apart.
    const std::string name = "Local\\MarvoltTestInstance-" + std::to_string(GetCurrentProcessId());
    auto instance = system_single_instance();
    // heard is guarded by m, and cv is signalled so the test can wait up to 30 s for the holder's
    // callback.
    auto held = instance->attempt(name, kShowMessage, [&](std::string_view message) {
        std::lock_guard lk(m);
        heard.emplace_back(message);
        cv.notify_all();
    });
    ASSERT_TRUE(held) << held.error().display();
    ASSERT_NE(*held, nullptr);

    // A second attempt succeeds as a call but returns null, meaning not held, and passes the
    // message to the holder.
    auto second = instance->attempt(name, kShowMessage, {});
    ASSERT_TRUE(second) << second.error().display();
    EXPECT_EQ(*second, nullptr);
    {
        std::unique_lock lk(m);
        ASSERT_TRUE(cv.wait_for(lk, 30s, [&] { return !heard.empty(); })) << "the holder heard nothing";
        EXPECT_EQ(heard, std::vector<std::string>{"show"});
    }

    // Releasing the held instance lets a new attempt hold the name again.
    held->reset();
    auto again = instance->attempt(name, kShowMessage, {});
    ASSERT_TRUE(again);
    EXPECT_NE(*again, nullptr);
}

// Reads the Run value directly from the registry; size is in bytes, and a missing value or one
// that is not REG_SZ gives nothing.
std::optional<std::wstring> run_value() {
    wchar_t data[1024];
    DWORD size = sizeof data;
    if (RegGetValueW(HKEY_CURRENT_USER, LR"(Software\Microsoft\Windows\CurrentVersion\Run)", L"Marvolt", RRF_RT_REG_SZ,
                     nullptr, data, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(data);
}

TEST(RunKeyEntry, WritesTheQuotedPathThroughRegExe) {
    RunKeyStartupEntry entry;
    // Disabling first removes any value left by an earlier run.
    ASSERT_TRUE(entry.disable());
    EXPECT_FALSE(entry.is_enabled().value());
    const std::filesystem::path exe = LR"(C:\Program Files\Marvolt Ünï\MarvoltLauncher.exe)";
    ASSERT_TRUE(entry.enable(exe)) << entry.enable(exe).error().display();
    EXPECT_TRUE(entry.is_enabled().value());
    // The stored command wraps the path in quotes because it contains spaces.
    EXPECT_EQ(run_value(), LR"("C:\Program Files\Marvolt Ünï\MarvoltLauncher.exe")");
    ASSERT_TRUE(entry.disable());
    EXPECT_EQ(run_value(), std::nullopt);
    // Disabling with no value present still succeeds.
    EXPECT_TRUE(entry.disable());  // nothing left to delete
}

TEST(RunKeyEntry, AFailingToolReportsItsErrorOutput) {
    // The test child stands in for the tool and inherits these variables, so it writes this text
    // to its error output and exits with 1; they are cleared right after so later tests do not see
    // them.
    SetEnvironmentVariableW(L"MV_CHILD_STDERR", L"ERROR: Access is denied.\r\n");
    SetEnvironmentVariableW(L"MV_CHILD_EXIT", L"1");
    RunKeyStartupEntry entry(MV_TEST_CHILD);
    auto r = entry.enable(LR"(C:\x.exe)");
    SetEnvironmentVariableW(L"MV_CHILD_STDERR", nullptr);
    SetEnvironmentVariableW(L"MV_CHILD_EXIT", nullptr);
    ASSERT_FALSE(r);
    // The child's error output appears verbatim after the prefix, trailing CRLF included.
    EXPECT_EQ(r.error().display(), "Could not update startup settings: ERROR: Access is denied.\r\n");
    // A tool path that does not exist fails at start, with a different message prefix.
    RunKeyStartupEntry missing(LR"(C:\no\reg.exe)");
    auto r2 = missing.enable(LR"(C:\x.exe)");
    ASSERT_FALSE(r2);
    EXPECT_TRUE(r2.error().display().starts_with("updating Windows startup settings: ")) << r2.error().display();
}

TEST(ShellOpen, AMissingFileIsTheShellsFailureCode) {
    testing::TempDir dir;
    const std::string target = (dir / "missing.txt").string();
    auto r = ShellOpener().open(target);
    ASSERT_FALSE(r);
    // The shell's failure code is reported after the target path.
    EXPECT_TRUE(r.error().display().starts_with("could not open " + target + " (code ")) << r.error().display();
}

}  // namespace
}  // namespace mv::platform

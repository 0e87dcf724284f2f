#include <gtest/gtest.h>

#include "mv/platform/process.hpp"

namespace mv::platform {
namespace {

// The quoting rules that the Windows runtime's argument parser reads back; the Windows tests check the
// round trip through the system's own parser.
TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"", R"("")"},
        {"two words", R"("two words")"},
        {"tab\there", "\"tab\there\""},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(C:\Program Files\)", R"("C:\Program Files\\")"},
        {R"(C:\dir\)", R"(C:\dir\)"},
        {R"(a\\"b)", R"("a\\\\\"b")"},
        {R"(\\server\share)", R"(\\server\share)"},
        {R"("C:\Program Files\Marvolt\MarvoltLauncher.exe")", R"("\"C:\Program Files\Marvolt\MarvoltLauncher.exe\"")"},
        {"%PATH% ^& |", R"("%PATH% ^& |")"},
    };
    for (const auto& [arg, quoted] : cases) EXPECT_EQ(windows_quote_argument(arg), quoted) << arg;
}

TEST(WindowsCommandLine, ProgramInQuotesThenEachArgument) {
    EXPECT_EQ(windows_command_line(R"(C:\Program Files\reg.exe)", {"add", "a b", ""}),
              R"("C:\Program Files\reg.exe" add "a b" "")");
}

}  // namespace
}  // namespace mv::platform

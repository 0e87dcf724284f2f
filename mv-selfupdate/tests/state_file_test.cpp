/*
 * Tests the launcher's update record: `write_state_file` writes a fixed JSON layout by way of a
 * ".tmp" file next to the target, which it then renames over the record, and
 * `read_state`/`read_state_file` read it back strictly. The tests cover the exact text written,
 * the replacement of a leftover temporary file and of an older record, the error text when the
 * rename fails, and which object and array inputs parse into a `State`.
 */
#include <gtest/gtest.h>

#include "builders.hpp"
#include "mv/selfupdate/state_file.hpp"

namespace mv::selfupdate {
namespace {

using release::testing::read_all;
using release::testing::TempDir;
using release::testing::write_all;

// Sixty-four characters, the length of a hex SHA-256 digest.
const std::string kDigest(64, 'c');

// Keys come in the order build, version, sha256, with a two-space indent and no final newline.
// Quotes are escaped, non-ASCII text is written as is, and missing parent folders are created. The
// largest 64-bit build survives intact.
TEST(StateFile, WritesTheExactText) {
    TempDir dir;
    const auto path = dir / "nested/home/launcher-update.json";
    write_all(dir / "stray", "");
    ASSERT_TRUE(write_state_file(path, State{18446744073709551615ull, "0.7.0-beta.1 \"ż\"", kDigest}));
    EXPECT_EQ(read_all(path),
              "{\n"
              "  \"build\": 18446744073709551615,\n"
              "  \"version\": \"0.7.0-beta.1 \\\"ż\\\"\",\n"
              "  \"sha256\": \"" +
                  kDigest +
                  "\"\n"
                  "}");
    EXPECT_FALSE(std::filesystem::exists(dir / "nested/home/launcher-update.tmp"));
}

// The temporary name swaps the record's ".json" for ".tmp". A leftover from a crash is overwritten
// and then renamed away, so none remains.
TEST(StateFile, ReplacesAStrayTemporaryFileAndTheOldRecord) {
    TempDir dir;
    const auto path = dir / "launcher-update.json";
    write_all(dir / "launcher-update.tmp", "left by a crash");
    ASSERT_TRUE(write_state_file(path, State{1, "0.6.0", kDigest}));
    ASSERT_TRUE(write_state_file(path, State{2, "0.6.1", kDigest}));
    EXPECT_EQ(read_state_file(path), (State{2, "0.6.1", kDigest}));
    EXPECT_FALSE(std::filesystem::exists(dir / "launcher-update.tmp"));
}

TEST(StateFile, RenameFailureNamesTheStateFile) {
    TempDir dir;
    const auto path = dir / "launcher-update.json";
    // The record path is made a non-empty folder, so renaming the temporary file over it fails.
    std::filesystem::create_directories(path / "occupied");  // a non-empty folder cannot be renamed over
    auto written = write_state_file(path, State{1, "0.6.1", kDigest});
    ASSERT_FALSE(written);
    // The error names the record's path rather than the temporary file's, and wraps the underlying
    // cause as a second link in the chain.
    EXPECT_EQ(written.error().text(), "zapis " + path.string());
    EXPECT_EQ(written.error().chain().size(), 2u);
}

// An object may list keys in any order and may carry unknown keys, even nested ones, but no key
// twice; a three-element array in the order build, version, sha256 is also accepted. The build
// must be a bare unsigned integer up to 18446744073709551615, so a sign, a fraction or an exponent
// is refused, even -0 or 7.0. Trailing whitespace is allowed but trailing text is not, and string
// escapes are decoded.
TEST(StateFile, ReadsObjectsAndArraysStrictly) {
    const State record{7, "0.6.1", "abc"};
    struct Case {
        const char* text;
        std::optional<State> expected;
    } cases[] = {
        {R"({"build": 7, "version": "0.6.1", "sha256": "abc"})", record},
        {R"({"sha256":"abc","version":"0.6.1","build":7})", record},
        {R"({"build":7,"extra":{"deep":[1,2]},"version":"0.6.1","sha256":"abc"})", record},
        {R"([7, "0.6.1", "abc"])", record},
        {"{\"build\":7,\"version\":\"0.6.1\",\"sha256\":\"abc\"} \t\r\n", record},
        {R"({"build":7,"version":"0\u002e6.1","sha256":"abc"})", record},
        {R"({"build":18446744073709551615,"version":"","sha256":""})", State{18446744073709551615ull, "", ""}},
        {R"({"build":18446744073709551616,"version":"0.6.1","sha256":"abc"})", std::nullopt},
        {R"({"build":-1,"version":"0.6.1","sha256":"abc"})", std::nullopt},
        {R"({"build":-0,"version":"0.6.1","sha256":"abc"})", std::nullopt},
        {R"({"build":7.0,"version":"0.6.1","sha256":"abc"})", std::nullopt},
        {R"({"build":7e0,"version":"0.6.1","sha256":"abc"})", std::nullopt},
        {R"({"build":"7","version":"0.6.1","sha256":"abc"})", std::nullopt},
        {R"({"build":7,"version":6,"sha256":"abc"})", std::nullopt},
        {R"({"build":7,"version":"0.6.1"})", std::nullopt},
        {R"({"build":7,"build":8,"version":"0.6.1","sha256":"abc"})", std::nullopt},
        {R"({"build":7,"version":"0.6.1","sha256":"abc"}x)", std::nullopt},
        {R"([7, "0.6.1"])", std::nullopt},
        {R"([7, "0.6.1", "abc", 1])", std::nullopt},
        {R"("build")", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(read_state(c.text), c.expected) << c.text;
}

TEST(StateFile, MissingFileIsNoRecord) {
    TempDir dir;
    // A missing file reads as no record rather than as an error.
    EXPECT_EQ(read_state_file(dir / "launcher-update.json"), std::nullopt);
}

}  // namespace
}  // namespace mv::selfupdate

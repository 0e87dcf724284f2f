/*
 * Tests the rules that decide where and whether the launcher updates itself, driven through fixed
 * environments and temporary folders. They cover choosing the release base from an environment
 * override, turning self-update off by variable or when running from a development build folder,
 * and splitting version text into three numbers. They also check `fetch_no_cache` against a fake
 * HTTP server for headers, the cache-busting parameter, not-found, server errors and a size limit.
 */
#include <gtest/gtest.h>

#include "builders.hpp"
#include "mv/fakes/server.hpp"
#include "mv/platform/process.hpp"
#include "mv/selfupdate/source.hpp"

namespace mv::selfupdate {
namespace {

using fakes::FakeServer;
using fakes::Reply;
using release::testing::TempDir;
using release::testing::write_all;

constexpr std::string_view kBuiltin = "https://releases.marvolt.net";

TEST(UpdateBase, OverrideRule) {
    const std::string builtin(kBuiltin);
    struct Case {
        std::optional<std::string> value;
        std::string base;
        bool logged;
    } cases[] = {
        {std::nullopt, builtin, false},
        {"", builtin, false},
        {" \t ", builtin, false},
        {"\xff\xfe", builtin, false},  // not text at all
        {"  http://localhost:8080/releases/  ", "http://localhost:8080/releases", false},
        {"http://127.0.0.1", "http://127.0.0.1", false},
        {"http://127.0.0.1:9/a_b-c.d///", "http://127.0.0.1:9/a_b-c.d", false},
        {builtin + "/", builtin, false},
        {builtin + "/launcher", builtin, true},
        {"http://localhost.example.com", builtin, true},
        {"http://LOCALHOST:8080", builtin, true},
        {"HTTP://localhost:8080", builtin, true},
        {"https://localhost:8080", builtin, true},
        {"http://localhost:8080/?x=1", builtin, true},
        {"http://localhost:8080/#top", builtin, true},
        {"http://user@localhost:8080", builtin, true},
        {"http://127.0.0.1.nip.io", builtin, true},
        {"http://10.0.0.1:8080", builtin, true},
        {"http://localhost:80 80", builtin, true},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string, std::less<>> vars;
        // With no value the variable is absent from the map entirely, which differs from the
        // empty-string case.
        if (c.value) vars.emplace(std::string(kUpdateBaseEnv), *c.value);
        std::vector<std::string> log;
        const std::string base = update_base_url(ServiceBases::from_lookup(platform::fixed_env(vars)),
                                                 [&](std::string_view t) { log.emplace_back(t); });
        const std::string shown = c.value.value_or("(unset)");
        EXPECT_EQ(base, c.base) << shown;
        if (c.logged) {
            ASSERT_EQ(log.size(), 1u) << shown;
            EXPECT_EQ(log[0],
                      fmt::format("MARVOLT_UPDATE_BASE ignored (address not allowed): {}", std::string_view(*c.value)));
        } else {
            EXPECT_TRUE(log.empty()) << shown;
        }
    }
    EXPECT_EQ(builtin_update_base(), kBuiltin);
}

// An empty value does not disable updating, while "0" does. An empty executable path with no
// variable disables nothing.
TEST(SelfUpdateDisabled, NoUpdateNeedsAValueHere) {
    EXPECT_EQ(self_update_disabled(platform::fixed_env({{"MARVOLT_NO_UPDATE", ""}}), "/opt/app/MarvoltLauncher"),
              std::nullopt);
    EXPECT_EQ(self_update_disabled(platform::fixed_env({{"MARVOLT_NO_UPDATE", "0"}}), "/opt/app/MarvoltLauncher"),
              "ustawiono MARVOLT_NO_UPDATE");
    EXPECT_EQ(self_update_disabled(platform::fixed_env({}), ""), std::nullopt);
}

// The launcher counts as a build output when a folder holding CMakeCache.txt sits at or just above
// its own folder, and that folder's parent has a regular CMakeLists.txt declaring this project. A
// symlinked or folder CMakeLists.txt, another project, or no checkout above the cache folder does
// not count.
TEST(SelfUpdateDisabled, BuildOutputOfTheDevelopmentProject) {
    TempDir dir;
    const std::string top = "cmake_minimum_required(VERSION 3.25)\nproject(marvolt VERSION 0.6.1 LANGUAGES C CXX)\n";
    // A checkout with two build folders, as scripts/build and the sanitizer build make them.
    std::filesystem::create_directories(dir / "checkout/build/bin");
    std::filesystem::create_directories(dir / "checkout/build-asan/tests");
    write_all(dir / "checkout/CMakeLists.txt", top);
    write_all(dir / "checkout/build/CMakeCache.txt", "");
    write_all(dir / "checkout/build-asan/CMakeCache.txt", "");
    // Look-alikes that are not: another project, a folder that is no build folder, a linked or folder
    // build file, and a build folder outside any checkout (an installed copy of a player's).
    std::filesystem::create_directories(dir / "other/build/bin");
    write_all(dir / "other/CMakeLists.txt", "project(other)");
    write_all(dir / "other/build/CMakeCache.txt", "");
    std::filesystem::create_directories(dir / "checkout/dist/bin");
    std::filesystem::create_directories(dir / "linked/build/bin");
#ifndef _WIN32  // symbolic links need a privilege on Windows that a user rarely has
    // Without the link, the "linked" case on Windows has no CMakeLists.txt at all and still
    // expects false.
    std::filesystem::create_symlink(dir / "checkout/CMakeLists.txt", dir / "linked/CMakeLists.txt");
#endif
    write_all(dir / "linked/build/CMakeCache.txt", "");
    std::filesystem::create_directories(dir / "folder/build/bin");
    std::filesystem::create_directories(dir / "folder/CMakeLists.txt");
    write_all(dir / "folder/build/CMakeCache.txt", "");
    std::filesystem::create_directories(dir / "installed/bin");
    write_all(dir / "installed/CMakeCache.txt", "");

    EXPECT_TRUE(runs_from_build_output(dir / "checkout/build/bin/MarvoltLauncher"));
    EXPECT_TRUE(runs_from_build_output(dir / "checkout/build-asan/tests/MarvoltLauncher"));
    EXPECT_TRUE(runs_from_build_output(dir / "checkout/build/MarvoltLauncher"));
    EXPECT_FALSE(runs_from_build_output(dir / "checkout/MarvoltLauncher"));
    EXPECT_FALSE(runs_from_build_output(dir / "checkout/dist/bin/MarvoltLauncher"));
    EXPECT_FALSE(runs_from_build_output(dir / "other/build/bin/MarvoltLauncher"));
    EXPECT_FALSE(runs_from_build_output(dir / "linked/build/bin/MarvoltLauncher"));
    EXPECT_FALSE(runs_from_build_output(dir / "folder/build/bin/MarvoltLauncher"));
    EXPECT_FALSE(runs_from_build_output(dir / "installed/bin/MarvoltLauncher"));
    // A relative path and an empty path never count as a build output.
    EXPECT_FALSE(runs_from_build_output("build/MarvoltLauncher"));
    EXPECT_FALSE(runs_from_build_output(""));
    // Lying in a checkout's build folder alone is enough to disable self-update, with no variable
    // set.
    EXPECT_TRUE(self_update_disabled(platform::fixed_env({}), dir / "checkout/build/bin/MarvoltLauncher").has_value());
}

TEST(SelfUpdateDisabled, ThisBuildNeverReplacesItself) {
    // The test program itself lies in this checkout's build folder.
    const auto self = platform::current_executable();
    ASSERT_TRUE(self);
    // The test binary itself lies in the checkout's build folder, so it must always be seen as
    // build output.
    EXPECT_TRUE(runs_from_build_output(*self)) << self->string();
}

// Text is split at '.', '-' and '+', and only the first three fields are used. A field that is
// empty, not all digits or too large for 64 bits becomes 0, and missing fields are 0. For example,
// "+1.2.3" gives an empty first field, so the result is {0, 1, 2} and the 3 is dropped.
TEST(VersionTriple, SplitsAtDotsDashesAndPluses) {
    using T = std::array<std::uint64_t, 3>;
    struct Case {
        const char* text;
        T triple;
    } cases[] = {
        {"1.2.3-beta.4", {1, 2, 3}},
        {"1.2", {1, 2, 0}},
        {"v1.2.3", {0, 2, 3}},
        {"0.6.1", {0, 6, 1}},
        {"1..3", {1, 0, 3}},
        {"1-2+3", {1, 2, 3}},
        {"", {0, 0, 0}},
        {"+1.2.3", {0, 1, 2}},
        {"18446744073709551615.18446744073709551616.7", {18446744073709551615ull, 0, 7}},
        {"1.2.3.4", {1, 2, 3}},
        {" 1.2.3", {0, 2, 3}},
    };
    for (const auto& c : cases) EXPECT_EQ(version_triple(c.text), c.triple) << c.text;
}

// Success carries an optional body. A 404 gives success with no body, while a 500 or a body over
// the limit (129 bytes against 128) gives an error text that starts with the URL.
TEST(FetchNoCache, AsksPastCachesAndReadsNotFound) {
    FakeServer server;
    server.on("GET", "/small", Reply::bytes("hello"));
    server.on("GET", "/broken", Reply::text("oops", 500));
    server.on("GET", "/big", Reply::bytes(std::string(129, 'x')));
    auto agent = make_update_agent(30);

    // The cache-busting parameter is checked as whole minutes since the epoch, so it may be the
    // minute read here or the next one.
    const auto before =
        std::chrono::duration_cast<std::chrono::minutes>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto body = fetch_no_cache(*agent, server.url("/small"), 128);
    ASSERT_TRUE(body) << body.error().display();
    EXPECT_EQ(**body, "hello");
    const auto got = server.requests("GET", "/small").at(0);
    EXPECT_EQ(got.header("Cache-Control"), "no-cache");
    EXPECT_EQ(got.header("User-Agent"), "MarvoltLauncher/0.1.0");
    const std::string cb = got.param("cb").value_or("");
    ASSERT_FALSE(cb.empty());
    EXPECT_EQ(cb.find_first_not_of("0123456789"), std::string::npos) << cb;
    EXPECT_GE(std::stoll(cb), before);
    EXPECT_LE(std::stoll(cb), before + 1);

    auto missing = fetch_no_cache(*agent, server.url("/nothing"), 128);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());

    auto broken = fetch_no_cache(*agent, server.url("/broken"), 128);
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().text().starts_with(server.url("/broken") + ": ")) << broken.error().text();
    EXPECT_NE(broken.error().text().find("500"), std::string::npos);

    auto big = fetch_no_cache(*agent, server.url("/big"), 128);
    ASSERT_FALSE(big);
    EXPECT_TRUE(big.error().text().starts_with(server.url("/big") + ": ")) << big.error().text();
}

}  // namespace
}  // namespace mv::selfupdate

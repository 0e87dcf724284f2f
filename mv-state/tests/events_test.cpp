/*
 * Checks the JSON text that payload_json makes for each state type, and the event names the emit
 * functions use. PayloadTable compares each produced text with the exact expected string, so key
 * order, null for missing values, string escapes and number formatting are all fixed by it. The
 * emitter tests send through EventRecorder, which keeps every (name, payload) pair in call order.
 * The last test also checks that emit_launcher_update leaves the state in its guarded slot and
 * sends exactly one event.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "mv/state/events.hpp"

namespace mv::state {
namespace {

// Records every emit call in order and answers a default Status each time, so the tests can
// compare the whole sequence at once.
struct EventRecorder : EventSink {
    std::vector<std::pair<std::string, std::string>> events;
    mv::Status emit(std::string_view name, std::string_view payload) override {
        events.emplace_back(name, payload);
        return {};
    }
};

TEST(Events, PayloadTable) {
    // NaN and infinity are used below to show that a fraction that is not finite is written as
    // null.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Used on its own and nested inside full_state, so the nested "progress" object must read the
    // same as the standalone payload.
    InstallProgress progress{"downloading", 512, 2048, 0.25f, "Downloading Marvolt…"};
    // The installed version republished with a higher build: the build tells the page it is an update.
    InstallState full_state{
        true, "install", progress, "", std::nullopt, false, "26.3", 1204, InstalledInfo{"26.3", 1203}};
    // Holds the produced text and the expected text; they are compared as plain strings, so
    // spacing and key order count.
    struct Case {
        std::string json;
        const char* expected;
    };
    // The expected texts require that std::nullopt becomes null, that the largest 64-bit value is
    // printed in full, and that floats get the digits the expected strings show: 0.02f gives 0.02,
    // 1.0f/3.0f gives 0.33333334, and 1.0f keeps its ".0".
    const Case cases[] = {
        {payload_json(LoginState{LoginIdle{}}), R"({"state":"idle"})"},
        {payload_json(LoginState{LoginStarting{}}), R"({"state":"starting"})"},
        {payload_json(LoginState{LoginWaiting{"AB12-CD34", "https://microsoft.com/link"}}),
         R"({"state":"waiting","code":"AB12-CD34","uri":"https://microsoft.com/link"})"},
        {payload_json(LoginState{LoginCompleting{"Signing in to Xbox Live…"}}),
         R"({"state":"completing","message":"Signing in to Xbox Live…"})"},
        {payload_json(LoginState{LoginSuccess{"Steve"}}), R"({"state":"success","name":"Steve"})"},
        {payload_json(LoginState{LoginError{"line \"1\"\n"}}), R"({"state":"error","message":"line \"1\"\n"})"},
        {payload_json(AccountSummary{"Steve", "069a79f444e94726a5befca90e38aaf5"}),
         R"({"name":"Steve","uuid":"069a79f444e94726a5befca90e38aaf5"})"},
        {payload_json(std::optional<AccountSummary>{}), "null"},
        {payload_json(GameState{true, 4711, std::nullopt}), R"({"running":true,"pid":4711,"exit_code":null})"},
        {payload_json(GameState{}), R"({"running":false,"pid":null,"exit_code":null})"},
        {payload_json(GameState{false, std::nullopt, -1073741819}),
         R"({"running":false,"pid":null,"exit_code":-1073741819})"},
        {payload_json(progress),
         R"({"phase":"downloading","done":512,"total":2048,"fraction":0.25,"text":"Downloading Marvolt…"})"},
        {payload_json(InstallProgress{"checking", 0, 0, std::nullopt, "Checking for updates…"}),
         R"({"phase":"checking","done":0,"total":0,"fraction":null,"text":"Checking for updates…"})"},
        {payload_json(InstallProgress{"assets", 18446744073709551615ull, 1, 1.0f, ""}),
         R"({"phase":"assets","done":18446744073709551615,"total":1,"fraction":1.0,"text":""})"},
        {payload_json(InstallProgress{"x", 1, 50, 0.02f, "t"}),
         R"({"phase":"x","done":1,"total":50,"fraction":0.02,"text":"t"})"},
        {payload_json(InstallProgress{"x", 1, 3, 1.0f / 3.0f, "t"}),
         R"({"phase":"x","done":1,"total":3,"fraction":0.33333334,"text":"t"})"},
        {payload_json(InstallProgress{"x", 0, 0, nan, "t"}),
         R"({"phase":"x","done":0,"total":0,"fraction":null,"text":"t"})"},
        {payload_json(InstallState{}),
         R"({"running":false,"mode":null,"progress":null,"message":"","error":null,"offline":false,)"
         R"("update_available":null,"update_build":null,"installed":null})"},
        {payload_json(full_state),
         R"({"running":true,"mode":"install","progress":{"phase":"downloading","done":512,"total":2048,)"
         R"("fraction":0.25,"text":"Downloading Marvolt…"},"message":"","error":null,"offline":false,)"
         R"("update_available":"26.3","update_build":1204,"installed":{"version":"26.3","build":1203}})"},
        {payload_json(
             InstallFinished{true, "installed", "Marvolt 26.3 installed.", std::nullopt, InstalledInfo{"26.3", 7}}),
         R"({"ok":true,"kind":"installed","message":"Marvolt 26.3 installed.","error":null,)"
         R"("installed":{"version":"26.3","build":7}})"},
        {payload_json(InstallFinished{false, "error", "", "no network", std::nullopt}),
         R"({"ok":false,"kind":"error","message":"","error":"no network","installed":null})"},
        {payload_json(LauncherUpdateState{}), R"({"state":"idle","version":null,"fraction":null,"message":null})"},
        {payload_json(LauncherUpdateState{"downloading", "0.7.0", 0.5f, "Updating the launcher to 0.7.0…"}),
         R"({"state":"downloading","version":"0.7.0","fraction":0.5,"message":"Updating the launcher to 0.7.0…"})"},
        {payload_json(LauncherUpdateState{"installing", "0.7.0", inf, std::nullopt}),
         R"({"state":"installing","version":"0.7.0","fraction":null,"message":null})"},
    };
    // Each case is its own EXPECT, so every mismatch is reported with both texts rather than
    // stopping at the first.
    for (const auto& c : cases) EXPECT_EQ(c.json, c.expected);
}

// Each emitter must send exactly one event under its own name, with the same text that
// payload_json gives for its argument.
TEST(Events, EmittersUseTheirEventNames) {
    EventRecorder r;
    // An empty account is sent as the bare JSON null, not as an object.
    emit_account_changed(r, std::nullopt);
    emit_account_changed(r, AccountSummary{"Alex", "u"});
    emit_game_state(r, GameState{false, std::nullopt, 3});
    emit_install_progress(r, InstallProgress{"checking", 0, 0, std::nullopt, "c"});
    emit_install_finished(r, InstallFinished{true, "current", "m", std::nullopt, std::nullopt});
    // Takes the LoginIdle alternative directly and must produce the same payload as
    // LoginState{LoginIdle{}} in PayloadTable.
    emit_login_state_event(r, LoginIdle{});
    emit_launcher_update_event(r, LauncherUpdateState{});
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"account://changed", "null"},
        {"account://changed", R"({"name":"Alex","uuid":"u"})"},
        {"game://state", R"({"running":false,"pid":null,"exit_code":3})"},
        {"install://progress", R"({"phase":"checking","done":0,"total":0,"fraction":null,"text":"c"})"},
        {"install://finished", R"({"ok":true,"kind":"current","message":"m","error":null,"installed":null})"},
        {"login://state", R"({"state":"idle"})"},
        {"launcher://update", R"({"state":"idle","version":null,"fraction":null,"message":null})"},
    };
    // Comparing the whole vector checks the order and that no emitter sent a second event.
    EXPECT_EQ(r.events, expected);
}

TEST(EmitLauncherUpdate, StoresThenSends) {
    Guarded<LauncherUpdateState> slot;
    EventRecorder sink;
    const LauncherUpdateState state{"downloading", "0.7.0", 0.5f, "Updating the launcher to 0.7.0…"};
    emit_launcher_update(slot, sink, state);
    // The slot must hold a state equal to the one passed in.
    EXPECT_EQ(**slot.lock(), state);
    // ASSERT rather than EXPECT, so events[0] below is never read from an empty vector.
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].first, "launcher://update");
    EXPECT_EQ(
        sink.events[0].second,
        R"({"state":"downloading","version":"0.7.0","fraction":0.5,"message":"Updating the launcher to 0.7.0…"})");
}

}  // namespace
}  // namespace mv::state

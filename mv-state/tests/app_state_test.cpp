/*
 * Tests of the shared launcher state. They cover the starting records, saving and updating the
 * configuration with failures and concurrent changes, the order of storing and emitting the login
 * state, and presence refresh with and without a worker. Further cases check account loading,
 * update outcome wording and poisoned locks. Each test works in its own temporary data folder, and
 * `make_state` builds the state with a fixed installed record and `first_run` set.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "mv/auth/account_file.hpp"
#include "mv/common/files.hpp"
#include "mv/state/app_state.hpp"
#include "mv/friends/session_holder.hpp"
#include "mv/hosting/session_holder.hpp"
#include "mv/game/update_outcome.hpp"
#include "mv/platform/environment.hpp"

using namespace mv;
using namespace mv::state;
namespace fs = std::filesystem;

namespace {

struct TempDir {
    fs::path path;
    TempDir() {
        // `mkdtemp` replaces the trailing X characters in place, so the buffer must be writable.
        char tmpl[] = "/tmp/mv-launcher-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
};

// Points the log's layout at the test folder and fixes its clock, so that runs do not depend on
// the environment or the time.
home::Log log_for(const fs::path& data) {
    return home::Log(home::Layout(platform::fixed_env({{"MARVOLT_DATA_DIR", data.string()}})),
                     [] { return platform::kUnixEpochFileTime; });
}

std::unique_ptr<AppState> make_state(const fs::path& data, home::Config config = {},
                                     std::unique_ptr<PresenceSender> presence = nullptr) {
    AppStateInit init;
    init.data_path = data;
    init.config = std::move(config);
    init.installed = InstalledInfo{"26.3", 12};
    init.first_run = true;
    init.presence = std::move(presence);
    return std::make_unique<AppState>(std::move(init));
}

// Records each message in the caller's vector. Clearing `alive` makes it answer false like a
// worker that has ended.
struct RecordingSender : PresenceSender {
    std::vector<PresenceMessage>* sent;
    bool alive = true;
    explicit RecordingSender(std::vector<PresenceMessage>* out) : sent(out) {}
    bool send(PresenceMessage m) override {
        if (!alive) return false;
        sent->push_back(std::move(m));
        return true;
    }
};

// Identity "protection", enough for reading back what a test wrote.
struct PlainProtector : platform::DataProtector {
    Result<platform::Bytes> protect(std::span<const std::uint8_t> b) override {
        return platform::Bytes(b.begin(), b.end());
    }
    Result<platform::Bytes> unprotect(std::span<const std::uint8_t> b) override {
        return platform::Bytes(b.begin(), b.end());
    }
};

}  // namespace

TEST(AppState, StartsWithTheGivenRecordsAndIdleStates) {
    TempDir t;
    auto state = make_state(t.path);
    EXPECT_TRUE(state->first_run);
    // Every key of the install record is present, with null for absent values and the installed
    // record as given to `make_state`.
    EXPECT_EQ(payload_json(*lock_member(state->install, "install")),
              R"({"running":false,"mode":null,"progress":null,"message":"","error":null,"offline":false,)"
              R"("update_available":null,"update_build":null,"installed":{"version":"26.3","build":12}})");
    EXPECT_EQ(payload_json(*lock_member(state->login, "login")), R"({"state":"idle"})");
    EXPECT_EQ(payload_json(*lock_member(state->launcher_update, "launcher_update")),
              R"({"state":"idle","version":null,"fraction":null,"message":null})");
    EXPECT_FALSE(is_game_running(*state));
    // An empty cancel pointer means no sign-in is running.
    EXPECT_FALSE(*lock_member(state->sign_in_cancel, "sign_in_cancel"));
}

TEST(AppState, SaveFailureLeavesMemoryAndFileUnchanged) {
    TempDir t;
    home::Config old;
    old.profiles = {{"Old", "", "Steve", false}};
    auto state = make_state(t.path, old);
    ASSERT_TRUE(save_app_config(*state, old, log_for(t.path)).has_value());
    const std::string file_before = read_file(t.path / "launcher.json").value();

    home::Config bigger = old;
    for (int i = 0; i < 20; ++i) bigger.profiles.push_back({fmt::format("P{}", i), "", "x", true});
    // A file size limit below the new text makes the write fail as a full disk would.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved_limit{};
    ::getrlimit(RLIMIT_FSIZE, &saved_limit);
    rlimit small = saved_limit;
    // The limit is 10 bytes above the saved file, which the 20 added profiles exceed.
    small.rlim_cur = file_before.size() + 10;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The limit is restored right after the call, so later writes in the test are not cut off.
    auto answer = save_app_config(*state, bigger, log_for(t.path));
    ::setrlimit(RLIMIT_FSIZE, &saved_limit);

    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(answer.error().display().starts_with("saving launcher settings: ")) << answer.error().display();
    EXPECT_EQ(snapshot_config(*state), old);
    // Both memory and the file must still hold the old configuration.
    EXPECT_EQ(read_file(t.path / "launcher.json").value(), file_before);
}

// Eight threads each add a distinct profile, P0 to P7. All eight must survive in memory and match
// what was loaded back from disk.
TEST(AppState, ConcurrentChangesAreAllKept) {
    TempDir t;
    auto state = make_state(t.path);
    const auto log = log_for(t.path);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            auto r = update_app_config(*state, log, [i](home::Config& c) -> Status {
                home::upsert_profile(c, {fmt::format("P{}", i), "", "u", true});
                return {};
            });
            EXPECT_TRUE(r.has_value());
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(snapshot_config(*state).profiles.size(), 8u);
    EXPECT_EQ(home::load_config(t.path), snapshot_config(*state));
}

// The change alters its copy and then refuses, so memory must stay default and no file may be
// created.
TEST(AppState, RefusedChangeSavesNothing) {
    TempDir t;
    auto state = make_state(t.path);
    auto r = update_app_config(*state, log_for(t.path), [](home::Config& c) -> Status {
        c.client_id = "changed";
        return fail("Profile not found");
    });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "Profile not found");
    EXPECT_EQ(snapshot_config(*state), home::Config{});
    EXPECT_FALSE(fs::exists(t.path / "launcher.json"));
}

TEST(AppState, LoginStateIsStoredBeforeItIsEmitted) {
    TempDir t;
    auto state = make_state(t.path);
    // The sink reads the stored login inside `emit`, which shows the value is stored before the
    // event goes out. Its failure answer checks that the failed emit is ignored.
    struct Sink : EventSink {
        AppState* state;
        std::vector<std::string> seen;
        Status emit(std::string_view name, std::string_view payload) override {
            seen.push_back(
                fmt::format("{} {} stored={}", name, payload, payload_json(*lock_member(state->login, "login"))));
            return fail("no window yet");
        }
    } sink;
    sink.state = state.get();
    emit_login_state(*state, sink, LoginWaiting{"AB-12", "https://microsoft.com/link"});
    ASSERT_EQ(sink.seen.size(), 1u);
    EXPECT_EQ(sink.seen[0], R"(login://state {"state":"waiting","code":"AB-12","uri":"https://microsoft.com/link"} )"
                            R"(stored={"state":"waiting","code":"AB-12","uri":"https://microsoft.com/link"})");
}

TEST(AppState, RefreshPresenceSendsTheLauncherActivity) {
    TempDir t;
    const PresenceActivity activity{"Active in Marvolt", "In the launcher", "https://content/brand/logo-mv-square.png",
                                    "Marvolt"};
    // With no presence worker the call must do nothing.
    refresh_presence(*make_state(t.path), activity);  // no worker: nothing happens

    std::vector<PresenceMessage> sent;
    auto sender = std::make_unique<RecordingSender>(&sent);
    auto* raw = sender.get();
    auto state = make_state(t.path, {}, std::move(sender));
    refresh_presence(*state, activity);
    raw->alive = false;
    // After the worker ends, `send` answers false, so only the first update is recorded.
    refresh_presence(*state, activity);  // the worker ended: ignored
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], PresenceMessage(PresenceUpdate{activity}));
}

TEST(AppState, LoadAccountsReadsOnlyNameAndUuid) {
    TempDir t;
    PlainProtector protector;
    // A missing file and a file that is not valid JSON both give no account.
    EXPECT_FALSE(load_accounts(t.path, protector));
    std::ofstream(t.path / "auth.json") << "{broken";
    EXPECT_FALSE(load_accounts(t.path, protector));
    ASSERT_TRUE(auth::save_auth_file(t.path / "auth.json", {"cid", "token", "Steve", "uuid-1"}, protector));
    EXPECT_EQ(load_accounts(t.path, protector), (AccountSummary{"Steve", "uuid-1"}));
}

TEST(AppState, DescribeUpdateOutcome) {
    using K = mv::game::GameJobOutcome::Kind;
    EXPECT_EQ(mv::game::describe_update_outcome({K::Current, "26.3"}), "Marvolt 26.3 is up to date.");
    EXPECT_EQ(mv::game::describe_update_outcome({K::UpdateAvailable, "26.4-rc.1"}), "Marvolt 26.4-rc.1 is available.");
    EXPECT_EQ(mv::game::describe_update_outcome({K::Installed, "26.3"}), "Marvolt 26.3 installed.");
    EXPECT_EQ(mv::game::describe_update_outcome({K::Repaired, "26.3"}), "Marvolt 26.3 repaired.");
    // The version text "{}" must come through unchanged, not be treated as a format pattern.
    EXPECT_EQ(mv::game::describe_update_outcome({K::Offline, "{}"}), "Offline: using the installed Marvolt {}.");
}

TEST(AppState, PoisonedLocks) {
    TempDir t;
    auto state = make_state(t.path);
    // Once `game_running` is poisoned, reading it must throw `PoisonedStateLock`.
    state->game_running.poison_for_test();
    EXPECT_THROW(is_game_running(*state), PoisonedStateLock);

    mv::friends::FriendsSession friends;
    {
        auto g = friends.lock();
        ASSERT_TRUE(g);
        (*g)->token = "t";
        ++(*g)->generation;
    }
    hosting::HostingSession hosting;
    ASSERT_TRUE(hosting.lock());
    // Throwing while the hosting guard is held must leave later locks failing with "HOSTING_LOCK".
    // The friends session, changed and released normally, must keep its generation of 1.
    try {
        auto g = hosting.lock();
        **g = "token";
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {}
    EXPECT_EQ(hosting.lock().error().display(), "HOSTING_LOCK");
    EXPECT_EQ((*friends.lock())->generation, 1u);
}

// The one refresher of the stored account: callers share a refresh that runs, a recent session is
// handed out again, and only the newest refresh writes auth.json back.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <span>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mv/auth/account_file.hpp"
#include "mv/auth/session_refresher.hpp"
#include "mv/fakes/test_env.hpp"

using namespace mv::auth;

namespace {

// Start time of each world's clock; tests move it by adding to RefresherWorld::now, which the
// refresher and the service both read.
constexpr std::uint64_t kStart = 1'800'000'000;

// A refresh service with token rotation: only the newest refresh token is accepted, and each refresh
// replaces it. `during` runs inside each chain, before it answers.
struct RotatingChain {
    std::mutex mutex;
    int calls = 0;
    int current = 1;  // "refresh-<current>" is the one token the service still accepts
    std::uint64_t lifetime = 86400;
    // Points at RefresherWorld::now and is set in its constructor; the chain dereferences it, so
    // no chain may run before that.
    std::uint64_t* now = nullptr;
    std::function<void()> during;

    RefreshChain chain() {
        // Captures this, so the service must outlive every chain it hands out. The call number is
        // taken under the lock before during() runs, so each chain gets its own number and names
        // its token after it: the third chain to start answers "mc-3".
        return [this](const StoredAccount& account) -> AuthResult<MinecraftSession> {
            int call = 0;
            {
                std::lock_guard lock(mutex);
                call = ++calls;
            }
            // The lock is released here, so during() can poll count() or change the service
            // without deadlocking.
            if (during) during();
            std::lock_guard lock(mutex);
            // A rejected token leaves current as it was. With current 1 and a stored "refresh-1",
            // the chain succeeds, current becomes 2, and the returned account carries "refresh-2".
            if (account.refresh_token != "refresh-" + std::to_string(current))
                return auth_fail(AuthError::unexpected("Session refresh failed: invalid_grant"));
            ++current;
            // Lifetime is read when the chain answers, so shortening it affects only chains that
            // answer afterwards.
            MinecraftSession s{.access_token = "mc-" + std::to_string(call),
                               .uuid = account.uuid,
                               .name = "Steve",
                               .expires_at = *now + lifetime,
                               .account = account};
            s.account.refresh_token = "refresh-" + std::to_string(current);
            return s;
        };
    }
    int count() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

// Protection without a key file (there is none on Windows): the bytes reversed after a mark.
struct MarkedProtector : mv::platform::DataProtector {
    // Writes the mark and then the bytes in reverse: {1,2,3} becomes {'M',3,2,1}.
    mv::Result<mv::platform::Bytes> protect(std::span<const std::uint8_t> clear) override {
        mv::platform::Bytes out{'M'};
        out.insert(out.end(), clear.rbegin(), clear.rend());
        return out;
    }
    mv::Result<mv::platform::Bytes> unprotect(std::span<const std::uint8_t> data) override {
        // Empty data is checked before data[0] is read. Otherwise, reversing all but the first
        // byte undoes protect: {'M',3,2,1} gives back {1,2,3}.
        if (data.empty() || data[0] != 'M') return mv::fail(std::string(mv::platform::kForeignProtectedData));
        return mv::platform::Bytes(data.rbegin(), data.rend() - 1);
    }
};

struct RefresherWorld {
    fs::path dir = mv::fakes::make_temp_dir("mv-auth-refresher");
    fs::path path = dir / "auth.json";
    MarkedProtector protector;
    std::uint64_t now = kStart;
    // The refresher's clock reads now through this, so adding to w.now ages every session the
    // refresher keeps.
    SessionRefresher refresher{[this]() -> std::optional<std::uint64_t> { return now; }};
    RotatingChain service;

    RefresherWorld() {
        service.now = &now;
        // Seeds the file with "refresh-1", the one token the service accepts while current is 1.
        EXPECT_TRUE(save_auth_file(path, {"client", "refresh-1", "Steve", "u-1"}, protector));
    }
    ~RefresherWorld() { fs::remove_all(dir); }

    // Each call gives the refresher a new chain from the same service, so the call count and the
    // accepted token carry across calls.
    SessionResult session() { return refresher.session(path, protector, service.chain()); }
    std::string stored_token() {
        auto account = load_auth_file(path, protector);
        return account ? account->refresh_token : "<none>";
    }
};

// Turns a result into one comparable string: the access token, with " (not stored)" added when the
// result says it was not stored, or else "no account" or the refusal's text.
std::string outcome(const SessionResult& r) {
    if (r) return r->session.access_token + (r->stored ? "" : " (not stored)");
    return r.error().no_account() ? "no account" : auth_error_text(*r.error().refused);
}

}  // namespace

TEST(SessionRefresher, CallersThatComeWhileARefreshRunsShareIt) {
    RefresherWorld w;
    constexpr int kCallers = 4;
    // The first chain is held until every other caller has come: waiting for it, or (were there no
    // sharing) in a chain of its own.
    w.service.during = [&] {
        // The 30-second deadline keeps a broken refresher from hanging the test. The loop ends as
        // soon as the other three callers are waiting on the refresher, or, without sharing, as
        // soon as all four chains have started.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (w.refresher.waiting(w.path) < kCallers - 1 && w.service.count() < kCallers &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    std::vector<std::string> seen(kCallers);
    std::vector<std::thread> callers;
    // Each thread writes only its own slot, and seen is sized before any thread starts, so it
    // needs no lock.
    for (int i = 0; i < kCallers; ++i) callers.emplace_back([&, i] { seen[i] = outcome(w.session()); });
    for (auto& t : callers) t.join();

    // One chain also means one rotation, so the file holds "refresh-2".
    EXPECT_EQ(w.service.count(), 1) << "one chain for all callers";
    EXPECT_EQ(seen, std::vector<std::string>(kCallers, "mc-1"));
    EXPECT_EQ(w.stored_token(), "refresh-2");
}

TEST(SessionRefresher, HandsOutARecentSessionAgainWithinItsBounds) {
    RefresherWorld w;
    EXPECT_EQ(outcome(w.session()), "mc-1");
    // At 299 seconds the kept session is still handed out; one more second, at age 300, forces the
    // next chain.
    w.now += 299;
    EXPECT_EQ(outcome(w.session()), "mc-1") << "obtained moments ago";
    w.now += 1;
    w.service.lifetime = 599;
    EXPECT_EQ(outcome(w.session()), "mc-2") << "too old to hand out again";
    // mc-2 is brand new but expires in 599 seconds, which the test expects to fall below the
    // reserve, so mc-3 comes from a new chain. mc-3 has the same short lifetime, so mc-4 also
    // comes from a new chain.
    EXPECT_EQ(outcome(w.session()), "mc-3") << "its token has less than the reserve left";
    w.service.lifetime = 86400;
    EXPECT_EQ(outcome(w.session()), "mc-4");
    EXPECT_EQ(w.stored_token(), "refresh-5");

    // Another process refreshed and stored its newer token: the file no longer matches the kept session.
    {
        std::lock_guard lock(w.service.mutex);
        w.service.current = 6;
    }
    ASSERT_TRUE(save_auth_file(w.path, {"client", "refresh-6", "Steve", "u-1"}, w.protector));
    // The file's "refresh-6" differs from the account of the kept mc-4, so a chain runs with it
    // and writes back "refresh-7".
    EXPECT_EQ(outcome(w.session()), "mc-5");
    EXPECT_EQ(w.stored_token(), "refresh-7");

    // A sign-in's session is handed out as it is.
    MinecraftSession signed_in{.access_token = "mc-sign-in",
                               .uuid = "u-1",
                               .name = "Steve",
                               .expires_at = w.now + 86400,
                               .account = {"client", "refresh-7", "Steve", "u-1"}};
    // The signed-in account carries "refresh-7", which matches the file, and the next call returns
    // it without a chain; the count stays at five.
    ASSERT_TRUE(w.refresher.store_signed_in(w.path, signed_in, w.protector));
    EXPECT_EQ(outcome(w.session()), "mc-sign-in");
    EXPECT_EQ(w.service.count(), 5);
}

TEST(SessionRefresher, AFailureIsSharedButNotKept) {
    RefresherWorld w;
    ASSERT_TRUE(save_auth_file(w.path, {"client", "revoked", "Steve", "u-1"}, w.protector));
    EXPECT_EQ(outcome(w.session()), "Unexpected authentication response: Session refresh failed: invalid_grant");
    // The same refusal comes twice from two chains, so a failure is not reused by a later call.
    EXPECT_EQ(outcome(w.session()), "Unexpected authentication response: Session refresh failed: invalid_grant");
    EXPECT_EQ(w.service.count(), 2);
    EXPECT_EQ(w.stored_token(), "revoked") << "a failed refresh leaves the file as it was";

    remove_auth_file(w.path);
    EXPECT_EQ(outcome(w.session()), "no account");
    EXPECT_EQ(w.service.count(), 2);
}

TEST(SessionRefresher, WritesNothingOverWhatChangedWhileItRefreshed) {
    const struct {
        const char* name;
        std::function<void(RefresherWorld&)> meanwhile;
        const char* outcome;
        const char* stored;
    } cases[] = {
        {"signed out", [](RefresherWorld& w) { w.refresher.remove(w.path); }, "no account", "<none>"},
        {"another player signed in",
         [](RefresherWorld& w) {
             MinecraftSession other{.access_token = "mc-alex",
                                    .uuid = "u-2",
                                    .name = "Alex",
                                    .expires_at = w.now + 86400,
                                    .account = {"client", "alex-1", "Alex", "u-2"}};
             // A different player stored during the refresh makes the running refresh answer "no
             // account" and leave Alex's file alone.
             ASSERT_TRUE(w.refresher.store_signed_in(w.path, other, w.protector));
         },
         "no account", "alex-1"},
        {"another process stored a newer token",
         [](RefresherWorld& w) {
             // The newer token wins: mc-1 is still handed out, but the file keeps "refresh-9"
             // instead of the "refresh-2" this chain would write.
             ASSERT_TRUE(save_auth_file(w.path, {"client", "refresh-9", "Steve", "u-1"}, w.protector));
         },
         "mc-1", "refresh-9"},
    };
    for (const auto& c : cases) {
        RefresherWorld w;
        // Meanwhile runs inside the chain, while the refresh is still running, which is when the
        // file must change for these cases.
        w.service.during = [&] { c.meanwhile(w); };
        EXPECT_EQ(outcome(w.session()), c.outcome) << c.name;
        EXPECT_EQ(w.stored_token(), c.stored) << c.name;
    }
}

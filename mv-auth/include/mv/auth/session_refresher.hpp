#pragma once
// One refresh at a time per account file. Several features want a Minecraft session at the same moment
// (at a start with an account: the skin import, the friends account link and the hosting session). Each
// running the whole chain with the same refresh token would send three chains to services that limit
// their rate, and with token rotation the last one to write auth.json could store a token the service
// has already replaced. Here a caller that comes while a refresh runs waits for it and shares its
// outcome, a session obtained moments ago is handed out again, and only the newest refresh writes back.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "mv/auth/auth_error.hpp"
#include "mv/auth/clock.hpp"
#include "mv/auth/stored_account.hpp"
#include "mv/auth/xbox_chain.hpp"
#include "mv/common/error.hpp"
#include "mv/platform/data_protection.hpp"

namespace mv::auth {

// A session is handed out again for this long after the refresh that made it: long enough for the
// callers of one start or one page visit, short enough that a later action sees a renamed profile or a
// revoked sign-in.
inline constexpr std::chrono::seconds kSessionReuse{300};
// ...and only while its access token has at least this long to live, so no caller starts its requests
// with a token about to run out.
inline constexpr std::chrono::seconds kSessionReserve{600};

// One caller's refresh: the stored account in, a new session whose `account` carries the refresh token
// to store out (`refresh_session` on the caller's own transport).
using RefreshChain = std::function<AuthResult<MinecraftSession>(const StoredAccount&)>;

struct SessionFailure {
    // None: no account is stored, or it was signed out or replaced by another one while the refresh ran.
    std::optional<AuthError> refused;

    bool no_account() const { return !refused; }
};

struct FreshSession {
    MinecraftSession session;  // its access token lives in memory only
    // The write-back of the refreshed account. When it failed, auth.json still holds the older token.
    Status stored;
};

using SessionResult = std::expected<FreshSession, SessionFailure>;

class SessionRefresher {
public:
    explicit SessionRefresher(NowFn now = system_now) : now_(std::move(now)) {}
    SessionRefresher(const SessionRefresher&) = delete;
    SessionRefresher& operator=(const SessionRefresher&) = delete;

    // A Minecraft session of the account stored at `auth_path`. The account is read only once no refresh
    // of that file runs, so it is always the newest; the refreshed account is written back unless the file
    // was signed out or replaced meanwhile. A caller that comes while a refresh runs gets that refresh's
    // outcome without running its own chain.
    SessionResult session(const std::filesystem::path& auth_path, platform::DataProtector& protector,
                          const RefreshChain& chain);

    // Stores a sign-in's new account, in order with the refreshes' write-backs; its session is handed out
    // to the next callers.
    Status store_signed_in(const std::filesystem::path& auth_path, const MinecraftSession& session,
                           platform::DataProtector& protector);

    // Signs out: the kept session is dropped and auth.json removed, so no refresh still under way writes
    // the account back.
    void remove(const std::filesystem::path& auth_path);

    // How many callers wait for the refresh of this file that runs now.
    std::size_t waiting(const std::filesystem::path& auth_path) const;

private:
    struct Kept {
        MinecraftSession session;
        std::uint64_t obtained_at = 0;
    };
    struct Slot {
        bool running = false;
        std::uint64_t started = 0;   // refreshes begun
        std::uint64_t finished = 0;  // refreshes ended; the newest outcome is in `last`
        std::size_t waiting = 0;
        std::optional<SessionResult> last;
        std::optional<Kept> kept;
    };

    bool reusable(const Kept& kept) const;
    SessionResult fly(Slot& slot, const std::filesystem::path& key, platform::DataProtector& protector,
                      const RefreshChain& chain, std::optional<Kept> kept);
    SessionResult write_back(Slot& slot, const std::filesystem::path& key, platform::DataProtector& protector,
                             const StoredAccount& before, MinecraftSession refreshed);
    void finish(Slot& slot, std::uint64_t flight, SessionResult result);

    NowFn now_;
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    std::map<std::filesystem::path, Slot> slots_;  // by the normalized file path
};

}  // namespace mv::auth

#include "mv/auth/session_refresher.hpp"

#include <utility>

#include "mv/auth/account_file.hpp"

namespace mv::auth {

namespace fs = std::filesystem;

SessionResult SessionRefresher::session(const fs::path& auth_path, platform::DataProtector& protector,
                                        const RefreshChain& chain) {
    const fs::path key = auth_path.lexically_normal();
    std::unique_lock lock(mutex_);
    Slot& slot = slots_[key];  // map nodes stay where they are while others are added
    if (slot.running) {
        const std::uint64_t flight = slot.started;
        ++slot.waiting;
        ended_.wait(lock, [&] { return slot.finished >= flight; });
        --slot.waiting;
        return *slot.last;
    }
    slot.running = true;
    const std::uint64_t flight = ++slot.started;
    std::optional<Kept> kept = slot.kept;
    lock.unlock();

    SessionResult result = std::unexpected(SessionFailure{});
    try {
        result = fly(slot, key, protector, chain, std::move(kept));
    } catch (...) {
        // The waiters must not wait for an outcome that will never come.
        finish(slot, flight, std::unexpected(SessionFailure{AuthError::unexpected("the refresh did not finish")}));
        throw;
    }
    finish(slot, flight, result);
    return result;
}

SessionResult SessionRefresher::fly(Slot& slot, const fs::path& key, platform::DataProtector& protector,
                                    const RefreshChain& chain, std::optional<Kept> kept) {
    const auto account = load_auth_file(key, protector);
    if (!account) return std::unexpected(SessionFailure{});
    if (kept && kept->session.account == *account && reusable(*kept)) return FreshSession{kept->session, {}};
    auto refreshed = chain(*account);
    if (!refreshed) return std::unexpected(SessionFailure{std::move(refreshed).error()});
    std::lock_guard lock(mutex_);
    return write_back(slot, key, protector, *account, std::move(*refreshed));
}

// Under the lock, so that a sign-in's store or a sign-out's removal cannot come between the look at the
// file and the write.
SessionResult SessionRefresher::write_back(Slot& slot, const fs::path& key, platform::DataProtector& protector,
                                           const StoredAccount& before, MinecraftSession refreshed) {
    const auto current = load_auth_file(key, protector);
    if (!current || current->uuid != before.uuid) {
        // Signed out, or another player signed in while this refreshed: writing back would undo that.
        slot.kept.reset();
        return std::unexpected(SessionFailure{});
    }
    // Someone else (another process) stored a newer record of the same player: it stays, and this session
    // is still the player's own.
    if (*current != before) return FreshSession{std::move(refreshed), {}};
    Status stored = save_auth_file(key, refreshed.account, protector);
    slot.kept.reset();
    if (stored)
        if (const auto now = now_()) slot.kept = Kept{refreshed, *now};
    return FreshSession{std::move(refreshed), std::move(stored)};
}

void SessionRefresher::finish(Slot& slot, std::uint64_t flight, SessionResult result) {
    {
        std::lock_guard lock(mutex_);
        slot.last = std::move(result);
        slot.finished = flight;
        slot.running = false;
    }
    ended_.notify_all();
}

bool SessionRefresher::reusable(const Kept& kept) const {
    const auto now = now_();
    if (!now || kept.session.expires_at == 0 || *now < kept.obtained_at) return false;
    return *now - kept.obtained_at < static_cast<std::uint64_t>(kSessionReuse.count()) &&
           kept.session.expires_at >= *now + static_cast<std::uint64_t>(kSessionReserve.count());
}

Status SessionRefresher::store_signed_in(const fs::path& auth_path, const MinecraftSession& session,
                                         platform::DataProtector& protector) {
    const fs::path key = auth_path.lexically_normal();
    std::lock_guard lock(mutex_);
    Slot& slot = slots_[key];
    Status stored = save_auth_file(key, session.account, protector);
    slot.kept.reset();
    if (stored)
        if (const auto now = now_()) slot.kept = Kept{session, *now};
    return stored;
}

void SessionRefresher::remove(const fs::path& auth_path) {
    const fs::path key = auth_path.lexically_normal();
    std::lock_guard lock(mutex_);
    slots_[key].kept.reset();
    remove_auth_file(key);
}

std::size_t SessionRefresher::waiting(const fs::path& auth_path) const {
    std::lock_guard lock(mutex_);
    const auto it = slots_.find(auth_path.lexically_normal());
    return it == slots_.end() ? 0 : it->second.waiting;
}

}  // namespace mv::auth

#include "mv/launcher/app/key_renewal.hpp"

// The key is a file of the launcher's only where the system keeps none for it (DPAPI on Windows).
#ifndef _WIN32

#include <fmt/format.h>

#include "mv/auth/account_file.hpp"
#include "mv/platform/data_protection.hpp"

namespace mv::launcher {

namespace fs = std::filesystem;

// A key that others could read opens whatever was sealed under it for them too: a new key of new random bytes
// takes its place, and where it is the key that seals the account, the account is sealed again under it
// (written whole before the key takes its name; see auth::seal_again). The line for the log.
Result<std::string> renew_key(const fs::path& key, const fs::path& key_in_use, const fs::path& account) {
    auto fresh = TRY(platform::NewUserKey::make(key));
    const std::string renewed = fmt::format(
        "gave the protection key {} new random bytes, as others could read it or it had a second name: the old "
        "key opens nothing written from now on",
        key.string());
    if (key != key_in_use) {
        TRY(fresh->put_in_place());
        return fmt::format("{}; the launcher seals nothing under this one", renewed);
    }
    // Read as it stands: a key made private before a kill would pass for one nobody else read at the next start.
    auto old = platform::key_as_it_stands(key);
    bool sealed = false;
    if (old) sealed = TRY(auth::seal_again(account, **old, *fresh, [&] { return fresh->put_in_place(); }));
    else TRY(fresh->put_in_place());  // A damaged key opens nothing that a new one could.
    if (!sealed) return fmt::format("{}; no account was sealed under it", renewed);
    return fmt::format("{}; {} is sealed again under the new key and the account stays signed in", renewed,
                       account.string());
}

std::optional<std::string> finish_key_renewal(const fs::path& key_in_use, const fs::path& account) {
    std::error_code ec;
    if (fs::symlink_status(auth::sealed_under_new_key_path(account), ec).type() == fs::file_type::not_found)
        return std::nullopt;
    // As it stands: the old key, still at its name, must still show who could read it to the once-over.
    auto key = platform::key_as_it_stands(key_in_use);
    if (!key)
        return fmt::format("could not finish renewing the protection key {} that a start ended in the middle of ({})",
                           key_in_use.string(), key.error().display());
    auto done = auth::finish_sealing_again(account, **key);
    if (!done)
        return fmt::format(
            "could not finish renewing the protection key {} that a start ended in the middle of: "
            "{} sealed under the new key could not take its name ({})",
            key_in_use.string(), account.string(), done.error().display());
    using Found = auth::Resealing::Found;
    switch (done->found) {
        case Found::Nothing: return std::nullopt;
        case Found::Finished:
            return fmt::format(
                "finished renewing the protection key {}, which a start ended in the middle of: {} sealed under the "
                "new key took its name, and the account stays signed in",
                key_in_use.string(), account.string());
        case Found::KeyNotMoved:
            return fmt::format(
                "removed {}: a start ended renewing the protection key {} before the new key took its name, so {} "
                "stays sealed under the key at that name",
                done->temporary.string(), key_in_use.string(), account.string());
        case Found::Refused: break;
    }
    return fmt::format(
        "removed {}, left by a start that ended renewing the protection key {}, as {}: the account was not taken "
        "from it, so sign in again",
        done->temporary.string(), key_in_use.string(), done->why);
}

}  // namespace mv::launcher

#endif

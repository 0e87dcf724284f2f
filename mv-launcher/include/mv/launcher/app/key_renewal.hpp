#pragma once
// A protection key that others could read is replaced, and what it sealed is sealed again under the new one.

#include <filesystem>
#include <optional>
#include <string>

#include "mv/common/error.hpp"

namespace mv::launcher {

// Gives `key` new random bytes; where it is `key_in_use`, the key that seals `account`, the account is sealed
// again under the new key first (see auth::seal_again). The line for the log.
Result<std::string> renew_key(const std::filesystem::path& key, const std::filesystem::path& key_in_use,
                              const std::filesystem::path& account);

// What a start ended in the middle of renewing `key_in_use` left beside `account`, finished: the account
// sealed under the new key takes its name once that key is at its name, and goes where the old key still
// is. Run before anything reads the account. The line for the log, or none where nothing was left.
std::optional<std::string> finish_key_renewal(const std::filesystem::path& key_in_use,
                                              const std::filesystem::path& account);

}  // namespace mv::launcher

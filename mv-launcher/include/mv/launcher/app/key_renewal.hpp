#pragma once
// A protection key that others could read is replaced, and what it sealed is sealed again under the new one.

#include <filesystem>
#include <string>

#include "mv/common/error.hpp"

namespace mv::launcher {

// Gives `key` new random bytes; where it is `key_in_use`, the key that seals `account`, the account is sealed
// again under the new key first (see auth::seal_again). The line for the log.
Result<std::string> renew_key(const std::filesystem::path& key, const std::filesystem::path& key_in_use,
                              const std::filesystem::path& account);

}  // namespace mv::launcher

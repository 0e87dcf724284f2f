#pragma once
// On a file system that keeps no modes nothing makes a file there the player's alone: a secret that others
// could read there stops the start.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

#include "mv/common/error.hpp"
#include "mv/platform/environment.hpp"
#include "mv/platform/folder_trust.hpp"

namespace mv::home {
class Layout;
}  // namespace mv::home

namespace mv::launcher {

// The refusal naming each secret others could read in a folder of `own` that `trust` found to keep no modes,
// with what would keep it the player's; nothing where there is none.
std::optional<Error> secrets_others_could_read(const home::Layout& layout, const platform::EnvReader& env,
                                               const std::vector<std::filesystem::path>& own,
                                               const platform::FolderTrust& trust);

// Why a sign-in now would store a secret others could read on a file system that keeps no modes, which the next
// start would then refuse: the key (in its folder, made if missing) and, unless that key is one nobody else
// can read, the account in the data folder, each judged as the start judges it, where the folder lets others
// in. A secret not written yet is judged by a new file made for the player alone there and removed at once.
// Nothing where a sign-in may go ahead.
std::optional<Error> sign_in_would_be_refused(const home::Layout& layout, const platform::EnvReader& env);

}  // namespace mv::launcher

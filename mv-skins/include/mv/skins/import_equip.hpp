#pragma once
// The blocking jobs of `skin_import_current` (the worn skin and, for a signed-in player, the profile's
// skin history into the library) and `skin_equip` (wearing a library skin, uploaded first for an online
// profile).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mv/auth/stored_account.hpp"
#include "mv/common/error.hpp"
#include "mv/skins/add.hpp"
#include "mv/skins/library.hpp"

namespace mv::skins {

// A skin that cannot be fetched (offline, no account, no custom skin) or is no skin is passed over and the card
// list answered; only a skin or a library the disk would not keep is answered as the error it is.
Result<std::vector<SkinCard>> skin_import_current_blocking(const SkinJobEnv& env, std::string_view name,
                                                           std::optional<std::string_view> uuid, bool online);

Result<std::vector<SkinCard>> skin_equip_blocking(const SkinJobEnv& env, std::string_view id, bool online);

inline constexpr std::string_view kSignInToEquip = "Sign in with Microsoft to change your skin.";

// With `upload` (an online profile) the skin is uploaded first to the stored account's profile, on a
// session of the launcher's one refresher.
Status equip_library_skin(const SkinJobEnv& env, std::string_view id, bool upload);

}  // namespace mv::skins

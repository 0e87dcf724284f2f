#pragma once
// The social identity: the random secret by which one launcher home folder is known to the maker's
// friends service, kept in "social-identity.json" and presented with a player name to register.
// Every error is the whole text the caller passes on: an upper-case code, never the secret.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "mv/common/error.hpp"
#include "mv/common/json.hpp"

namespace mv::friends {

namespace fs = std::filesystem;

inline constexpr std::string_view kIdentityFileName = "social-identity.json";

inline constexpr std::string_view kSocialStorage = "SOCIAL_STORAGE";
inline constexpr std::string_view kSocialIdentityInvalid = "SOCIAL_IDENTITY_INVALID";
inline constexpr std::string_view kFriendsNetwork = "FRIENDS_NETWORK";
inline constexpr std::string_view kFriendsResponse = "FRIENDS_RESPONSE";
inline constexpr std::string_view kFriendsRequestFailed = "FRIENDS_REQUEST_FAILED";

// One byte more than a page: a longer file is judged by its first 4,097 bytes alone.
inline constexpr std::size_t kIdentityReadLimit = 4097;
inline constexpr std::size_t kRegisterBodyLimit = 65536;
inline constexpr std::chrono::seconds kRegisterCallLimit{20};

// One line for the launcher's log.
using IdentityNotice = std::function<void(std::string_view line)>;

// The secret of `folder`'s identity file, creating the folder, the file and a new secret when the file is
// missing or empty. The file is held under an exclusive lock for the whole call, so two callers (threads
// or processes) never create two secrets; a file that holds anything else is never changed. Only a regular
// file of this user's is used, and only once it is narrowed to this user (0600); anything else there is a
// storage error at once, without waiting for a lock someone else holds on it, and `notice` hears what was
// found. A file of this user's that has a second name (a hard link they made) is first cut loose: its bytes
// are written to a file of one name that takes the identity's name, and the other name keeps the old file.
Result<std::string> load_or_create_identity(const fs::path& folder, const IdentityNotice& notice = {});

// Whether the bytes are a valid identity document; the secret when they are.
Result<std::string> parse_identity(std::string_view bytes);

// 1 to 16 ASCII letters, digits and "_": the name as given; anything else: "Player".
std::string registration_name(std::string_view name);

struct RegisterTarget {
    std::string friends_base;  // the friends API base, "…/api/friends", no final "/"
    fs::path ca_file;          // extra trusted authority; tests only
};

// POSTs {"secret","name"} to "<friends base>/identity" and hands back the service's reply unchanged.
Result<Json> register_identity(const RegisterTarget& target, std::string_view secret, std::string_view name);

}  // namespace mv::friends

#pragma once
// Bringing a PNG skin into the library: from a picked file, an https link or a player's name. Every way
// ends in `add_skin_file`, which checks the image, decides the arm model and stores it by its content.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mv/skins/textures.hpp"
#include "mv/auth/session_refresher.hpp"
#include "mv/auth/transport.hpp"
#include "mv/common/error.hpp"
#include "mv/skins/library.hpp"
#include "mv/platform/data_protection.hpp"

namespace mv::skins {

inline constexpr std::size_t kSkinFileLimit = 262144;
inline constexpr std::size_t kMaxEntries = 200;
inline constexpr std::size_t kMaxNameChars = 40;
inline constexpr std::string_view kDefaultSkinName = "My skin";
// The code of an `add_skin_file` failure to keep the skin or the library on the disk, as opposed to one of the
// image or of a full library: a caller that passes over skins it could not take still tells this one.
inline constexpr std::string_view kSkinNotStored = "skin_not_stored";

// The services every skin job talks to, as the composition root built them once.
struct SkinServices {
    SkinHosts hosts;
    auth::AuthEndpoints auth;
    // The launcher's one refresher of the stored account, shared with every other feature that needs a
    // Minecraft session (the composition root hands the same one to all).
    std::shared_ptr<auth::SessionRefresher> sessions = std::make_shared<auth::SessionRefresher>();

    static SkinServices from_bases(const ServiceBases& bases, fs::path ca_file = {});
};

// What a skin job needs from outside: the data folder, the service addresses, and the protector of the
// stored account's token and the refresher of its session (import and equip only).
struct SkinJobEnv {
    fs::path data_dir;
    SkinHosts hosts;
    auth::AuthEndpoints auth;
    std::shared_ptr<platform::DataProtector> protector;
    std::shared_ptr<auth::SessionRefresher> sessions = std::make_shared<auth::SessionRefresher>();

    static SkinJobEnv of(const SkinServices& services, fs::path data_dir,
                         std::shared_ptr<platform::DataProtector> protector);
    SkinLookupEnv lookup_env() const;
};

// Returns the entry's id. `slim` is the caller's model, which the image's own arm pixels can still
// turn to slim.
Result<std::string> add_skin_file(const fs::path& data_dir, std::string_view name, std::string_view source,
                                  std::string_view png, std::optional<bool> slim, bool equip, std::string_view owner);

// The bytes of a "data:image/png;base64," address.
Result<std::string> decode_png_data_url(std::string_view data_url);

std::uint64_t now_unix_secs();

// The display name of a picked file: its last path component without its extension, else "My skin".
std::string skin_name_from_file_name(std::string_view file_name);
// An https link of 8..400 bytes without blanks or control characters.
bool is_skin_link(std::string_view url);
// "Skin from {host[:port]}".
std::string skin_name_from_link(std::string_view url);

Result<std::vector<SkinCard>> skin_add_file_blocking(const SkinJobEnv& env, std::string_view file_name,
                                                     std::string_view data_url);
Result<std::vector<SkinCard>> skin_add_url_blocking(const SkinJobEnv& env, std::string_view url);
Result<std::vector<SkinCard>> skin_add_name_blocking(const SkinJobEnv& env, std::string_view name);

}  // namespace mv::skins

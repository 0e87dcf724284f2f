#include "mv/skins/import_equip.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>

#include "mv/auth/account_file.hpp"
#include "mv/auth/http_transport.hpp"
#include "mv/http/get.hpp"
#include "mv/auth/refresh.hpp"
#include "mv/common/files.hpp"
#include "mv/skins/profile.hpp"

namespace mv::skins {

namespace {

bool is_slim_variant(std::string_view variant) {
    return variant.size() == 4 && std::ranges::equal(variant, std::string_view("slim"), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
           });
}

// The stored account's session through the launcher's one refresher, which also writes the refreshed
// account back.
auth::SessionResult account_session(const SkinJobEnv& env, auth::AuthTransport& transport) {
    return env.sessions->session(
        auth::auth_file_path(env.data_dir), *env.protector,
        [&transport](const auth::StoredAccount& account) { return auth::refresh_session(transport, account); });
}

// What the import keeps of the skins it adds: a skin it could not fetch or that is no skin is passed over,
// one the disk would not keep is told, as the library then holds nothing of it.
struct Added {
    std::optional<Error> not_stored;

    void take(Result<std::string> added) {
        if (!added && added.error().has_code(kSkinNotStored) && !not_stored) not_stored = std::move(added).error();
    }
};

// Every skin listed on the signed-in player's profile; each failure ends the step or skips the skin.
void import_history(const SkinJobEnv& env, std::string_view name, Added& added) {
    if (!env.protector) return;
    auto agent = http::new_agent(env.hosts.ca_file);
    auth::HttpAuthTransport transport(*agent, env.auth);
    auto fresh = account_session(env, transport);
    if (!fresh) return;
    auto profile = fetch_profile(transport, fresh->session);
    if (!profile) return;
    const std::string owner = owner_key(name, std::string_view(profile->id));
    for (const ProfileSkin& skin : profile->skins) {
        auto url = keep_if_textures_url(normalize_texture_url(skin.url, env.hosts.textures), env.hosts.textures);
        if (!url) continue;
        auto png = http::get_bytes(*agent, *url, kSkinFileLimit);
        if (!png) continue;
        added.take(
            add_skin_file(env.data_dir, profile->name, "history", *png, is_slim_variant(skin.variant), false, owner));
        if (added.not_stored) return;
    }
}

}  // namespace

Result<std::vector<SkinCard>> skin_import_current_blocking(const SkinJobEnv& env, std::string_view name,
                                                           std::optional<std::string_view> uuid, bool online) {
    Added added;
    if (auto lookup = skin_of_name(env.lookup_env(), name, uuid)) {
        if (auto png = decode_png_data_url(lookup->data_url))
            added.take(add_skin_file(env.data_dir, lookup->name, "account", *png, lookup->slim, online,
                                     owner_key(name, uuid)));
    }
    if (online && !added.not_stored) import_history(env, name, added);
    if (added.not_stored) return std::unexpected(std::move(*added.not_stored));
    return list_skin_cards(env.data_dir);
}

Status equip_library_skin(const SkinJobEnv& env, std::string_view id, bool upload) {
    const Library lib = load_skin_library(env.data_dir);
    auto entry = std::ranges::find_if(lib.entries, [&](const Entry& e) { return e.id == id; });
    if (entry == lib.entries.end()) return fail(std::string(kSkinGone));
    if (upload) {
        if (!env.protector) return fail(std::string(kSignInToEquip));
        auto path = skin_file_path(env.data_dir, id);
        // An id of another form can only come from a hand-edited library; it names no file.
        Result<std::string> png = path ? read_file(*path, kSkinFileLimit) : std::unexpected(os_error(ENOENT));
        if (!png) return fail("Could not read the skin: {}", png.error().display());
        auto agent = http::new_agent(env.hosts.ca_file);
        auth::HttpAuthTransport transport(*agent, env.auth);
        // The refresher keeps a rotated refresh token whatever the upload then does: the old one may no
        // longer work.
        auto fresh = account_session(env, transport);
        if (!fresh && fresh.error().no_account()) return fail(std::string(kSignInToEquip));
        if (!fresh) return fail("Could not sign in to Minecraft: {}", auth::auth_error_text(*fresh.error().refused));
        auto uploaded = upload_skin(*agent, env.auth.mc_services, fresh->session, *png, entry->slim);
        if (!uploaded) return fail("Mojang did not accept the skin: {}", auth::auth_error_text(uploaded.error()));
        // The lookup cache still holds the skin worn until now and would answer it for minutes: the
        // account's face would stay the old one, and the next import would wear the old skin again.
        skin_cache_store(env.lookup_env().cache_dir,
                         SkinLookup{fresh->session.account.name, fresh->session.account.uuid, {}, entry->slim}, *png);
    }
    // Read again under the lock: other commands may have changed the library while the upload ran.
    std::lock_guard lock(library_mutex());
    Library current = load_skin_library(env.data_dir);
    current.equipped = std::string(id);
    return save_skin_library(env.data_dir, current);
}

Result<std::vector<SkinCard>> skin_equip_blocking(const SkinJobEnv& env, std::string_view id, bool online) {
    if (online) {
        // Without an account the player is told so before anything else is looked at.
        if (!env.protector || !auth::load_auth_file(auth::auth_file_path(env.data_dir), *env.protector))
            return fail(std::string(kSignInToEquip));
    }
    TRY(equip_library_skin(env, id, online));
    return list_skin_cards(env.data_dir);
}

}  // namespace mv::skins

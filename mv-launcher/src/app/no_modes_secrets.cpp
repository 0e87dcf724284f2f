#include "mv/launcher/app/no_modes_secrets.hpp"

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "mv/auth/account_file.hpp"
#include "mv/friends/identity.hpp"
#include "mv/home/config.hpp"
#include "mv/home/layout.hpp"
#include "mv/launcher/app/remade_rule.hpp"
#include "mv/platform/data_protection.hpp"

namespace mv::launcher {

namespace fs = std::filesystem;

// On a file system that keeps no modes nothing makes a file there the player's alone: a secret that others
// could read there stops the start, with what would keep it theirs. `auth.json` is no secret of its own while
// the key that seals it is one nobody else can read.
std::optional<Error> secrets_others_could_read(const home::Layout& layout, const platform::EnvReader& env,
                                               const std::vector<fs::path>& own, const platform::FolderTrust& trust) {
    const auto key = platform::default_protection_key_file(env);
    struct stat key_st {};
    const bool key_sealed = key && ::lstat(key->c_str(), &key_st) == 0 && S_ISREG(key_st.st_mode) &&
                            key_st.st_uid == ::geteuid() && (key_st.st_mode & 077) == 0;
    std::string text;
    for (const std::size_t index : trust.keeps_no_modes) {
        if (index >= own.size() || index >= trust.held.size() || !trust.held[index]) continue;
        const fs::path& folder = own[index];
        std::vector<std::string> secrets;
        std::string mover;
        if (folder == layout.data_dir()) {
            if (!key_sealed) secrets.emplace_back(auth::kAuthFileName);
            secrets.emplace_back(kFallbackKeyName);
            mover = std::string(home::kDataDirEnv);
        }
        if (folder == layout.home_dir() || folder == layout.data_dir()) {
            secrets.emplace_back(friends::kIdentityFileName);
            if (mover.empty()) mover = std::string(home::kHomeEnv);
        }
        if (key && folder == key->parent_path()) {
            secrets.push_back(key->filename().string());
            mover = "XDG_CONFIG_HOME";
        }
        for (const auto& name : secrets) {
            struct stat st {};
            if (::fstatat(trust.held[index]->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(st.st_mode) || (st.st_mode & 044) == 0)
                continue;
            if (!text.empty()) text += "\n";
            text += fmt::format(
                "{} holds a secret that others may read (mode {:04o}), and the file system there keeps no modes, "
                "so no change of mode makes it yours alone. {} Alternatively, set {} to a folder of yours on a file "
                "system that keeps modes.",
                (folder / name).string(), st.st_mode & 07777, platform::keep_modes_advice(folder), mover);
        }
    }
    if (text.empty()) return std::nullopt;
    return Error("The launcher cannot start: " + text);
}

}  // namespace mv::launcher

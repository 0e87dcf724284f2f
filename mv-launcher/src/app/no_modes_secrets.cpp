#include "mv/launcher/app/no_modes_secrets.hpp"

// Windows keeps no modes to judge: the profile's access lists hold there.
#ifndef _WIN32

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "mv/auth/account_file.hpp"
#include "mv/common/file.hpp"
#include "mv/common/files.hpp"
#include "mv/friends/identity.hpp"
#include "mv/home/config.hpp"
#include "mv/home/layout.hpp"
#include "mv/launcher/app/remade_rule.hpp"
#include "mv/platform/data_protection.hpp"

namespace mv::launcher {

namespace fs = std::filesystem;

namespace {

// The secrets a folder holds, and the variable that moves the folder.
struct SecretsOf {
    std::vector<std::string> names;
    std::string mover;
};

// The key the account is sealed under: the configuration folder's, else the one beside the data.
fs::path key_file(const home::Layout& layout, const platform::EnvReader& env) {
    const auto key = platform::default_protection_key_file(env);
    return key ? *key : layout.data_dir() / kFallbackKeyName;
}

// `auth.json` is no secret of its own while the key that seals it is one nobody else can read.
SecretsOf secrets_of(const fs::path& folder, const home::Layout& layout, const platform::EnvReader& env,
                     bool key_sealed) {
    const auto key = platform::default_protection_key_file(env);
    SecretsOf of;
    if (folder == layout.data_dir()) {
        if (!key_sealed) of.names.emplace_back(auth::kAuthFileName);
        of.names.emplace_back(kFallbackKeyName);
        of.mover = std::string(home::kDataDirEnv);
    }
    if (folder == layout.home_dir() || folder == layout.data_dir()) {
        of.names.emplace_back(friends::kIdentityFileName);
        if (of.mover.empty()) of.mover = std::string(home::kHomeEnv);
    }
    if (key && folder == key->parent_path()) {
        of.names.push_back(key->filename().string());
        of.mover = "XDG_CONFIG_HOME";
    }
    return of;
}

bool others_may_read(const struct stat& st) { return S_ISREG(st.st_mode) && (st.st_mode & 044) != 0; }

bool folder_open_to_others(const fs::path& folder) {
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 077) != 0;
}

bool key_is_sealed(const fs::path& key) {
    struct stat st {};
    return ::lstat(key.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// What a secret written into `folder` now would show: the mode of a new file made for the player alone, made
// under a temporary name of `secret`'s (which a later start clears away after a kill) and removed at once.
std::optional<unsigned> new_secret_mode(const fs::path& folder, std::string_view secret) {
    const fs::path probe = temporary_name_beside(folder / secret);
    auto made = create_fresh(probe, 0600);
    if (!made) return std::nullopt;
    struct stat st {};
    const bool seen = ::fstat(made->fd(), &st) == 0;
    (void)made->close();
    (void)remove_leftover(probe);
    if (!seen) return std::nullopt;
    return static_cast<unsigned>(st.st_mode & 07777);
}

// The secrets others may read, one line each, then what keeps them the player's, each said once: the mount
// options for each file system they lie on, then the variables that move their folders.
class ReadableSecrets {
public:
    explicit ReadableSecrets(std::string_view holds) : holds_(holds) {}

    void add(const fs::path& folder, std::string_view name, unsigned mode, const std::string& mover) {
        lines_ += fmt::format("{}{} {} a secret that others may read (mode {:04o}).", lines_.empty() ? "" : "\n",
                              (folder / name).string(), holds_, mode);
        ++count_;
        struct stat st {};
        const dev_t device = ::stat(folder.c_str(), &st) == 0 ? st.st_dev : 0;
        if (std::ranges::find(devices_, device) == devices_.end()) {
            devices_.push_back(device);
            mounts_ += " " + platform::keep_modes_advice(folder);
        }
        if (std::ranges::find(movers_, mover) == movers_.end()) movers_.push_back(mover);
    }

    std::optional<std::string> text() const {
        if (count_ == 0) return std::nullopt;
        std::string movers;
        for (std::size_t i = 0; i < movers_.size(); ++i) movers += (i == 0 ? "" : " and ") + movers_[i];
        return fmt::format(
            "{}\nThe file system there keeps no modes, so no change of mode makes {} yours alone.{} Alternatively, "
            "set {} to {} of yours on a file system that keeps modes.",
            lines_, count_ > 1 ? "them" : "it", mounts_, movers, movers_.size() > 1 ? "folders" : "a folder");
    }

private:
    std::string_view holds_;
    std::string lines_;
    std::size_t count_ = 0;
    std::vector<dev_t> devices_;
    std::string mounts_;
    std::vector<std::string> movers_;
};

}  // namespace

// On a file system that keeps no modes nothing makes a file there the player's alone: a secret that others
// could read there stops the start, with what would keep it theirs.
std::optional<Error> secrets_others_could_read(const home::Layout& layout, const platform::EnvReader& env,
                                               const std::vector<fs::path>& own, const platform::FolderTrust& trust) {
    const auto key = platform::default_protection_key_file(env);
    const bool key_sealed = key && key_is_sealed(*key);
    ReadableSecrets readable("holds");
    for (const std::size_t index : trust.keeps_no_modes) {
        if (index >= own.size() || index >= trust.held.size() || !trust.held[index]) continue;
        const fs::path& folder = own[index];
        const SecretsOf secrets = secrets_of(folder, layout, env, key_sealed);
        for (const auto& name : secrets.names) {
            struct stat st {};
            if (::fstatat(trust.held[index]->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !others_may_read(st))
                continue;
            readable.add(folder, name, st.st_mode & 07777, secrets.mover);
        }
    }
    const auto text = readable.text();
    if (!text) return std::nullopt;
    return Error("The launcher cannot start: " + *text);
}

std::optional<Error> sign_in_would_be_refused(const home::Layout& layout, const platform::EnvReader& env) {
    const fs::path key = key_file(layout, env);
    const fs::path data = layout.data_dir();
    // The key's folder is made as the sign-in would make it, so that what it shows is what the key would get.
    if (!create_dirs(key.parent_path()) || !create_dirs(data)) return std::nullopt;
    // Where the start found a folder it could make private there is nothing to ask: others cannot reach in.
    const auto readable = [](const fs::path& folder, std::string_view name) -> std::optional<unsigned> {
        if (!folder_open_to_others(folder)) return std::nullopt;
        struct stat st {};
        if (::lstat((folder / name).c_str(), &st) == 0) {
            if (!others_may_read(st)) return std::nullopt;
            return static_cast<unsigned>(st.st_mode & 07777);
        }
        const auto mode = new_secret_mode(folder, name);
        if (!mode || (*mode & 044) == 0) return std::nullopt;
        return mode;
    };
    ReadableSecrets secrets("would hold");
    const auto add = [&](const fs::path& folder, std::string_view name, unsigned mode) {
        secrets.add(folder, name, mode, secrets_of(folder, layout, env, false).mover);
    };
    const auto key_mode = readable(key.parent_path(), key.filename().string());
    if (key_mode) add(key.parent_path(), key.filename().string(), *key_mode);
    // Sealed under a key of the configuration folder's that nobody else can read, the account is no secret of
    // its own.
    if (key_mode || !platform::default_protection_key_file(env))
        if (const auto account_mode = readable(data, auth::kAuthFileName))
            add(data, auth::kAuthFileName, *account_mode);
    const auto text = secrets.text();
    if (!text) return std::nullopt;
    return Error("Not signed in: " + *text);
}

}  // namespace mv::launcher

#endif

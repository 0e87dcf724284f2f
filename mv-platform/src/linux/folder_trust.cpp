#include "mv/platform/folder_trust.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "sys_error.hpp"

namespace mv::platform {

namespace fs = std::filesystem;

namespace {

// As the kernel's own bound on links followed in one path.
constexpr int kMaxLinks = 40;
constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

std::string user_text(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[1024];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return fmt::format("the user {} (uid {})", found->pw_name, uid);
    return fmt::format("the user with uid {}", uid);
}

unsigned mode_bits(const struct stat& st) { return static_cast<unsigned>(st.st_mode & 07777); }

// The look at every folder of the launcher's, then what it changes: nothing is changed unless no folder
// refuses the start.
class Walk {
public:
    explicit Walk(uid_t me) : me_(me) {}

    Status own_folder(const fs::path& own, std::size_t index) {
        index_ = index;
        std::error_code ec;
        const fs::path absolute = own.is_absolute() ? own : fs::current_path(ec) / own;
        if (ec) return {};
        std::deque<std::string> names;
        for (const auto& part : absolute.relative_path()) names.push_back(part.string());
        std::string current = "/";
        TRY(look_above("/", absolute));
        int links = 0;
        while (!names.empty()) {
            const std::string name = std::move(names.front());
            names.pop_front();
            if (name.empty() || name == ".") continue;
            if (name == "..") {
                // What has been walked so far holds no link, so its parent is the real one.
                current = fs::path(current).parent_path().string();
                continue;
            }
            const std::string next = (fs::path(current) / name).string();
            struct stat st {};
            // Missing or out of reach: the callers make it, or go on without it, as they always did.
            if (::lstat(next.c_str(), &st) != 0) return {};
            if (S_ISLNK(st.st_mode)) {
                if (st.st_uid != me_ && st.st_uid != 0) {
                    if (fs::path(next) == absolute)
                        return fail(
                            "The launcher's folder {} is a link that belongs to {}, who could point it "
                            "anywhere. Remove the link, or make it yours (chown -h).",
                            next, user_text(st.st_uid));
                    return fail(
                        "The link {} on the way to the launcher's folder {} belongs to {}, who could point "
                        "it anywhere. Remove the link, or make it yours (chown -h).",
                        next, absolute.string(), user_text(st.st_uid));
                }
                if (++links > kMaxLinks) return {};
                auto target = read_link(next);
                if (!target) return {};
                const fs::path to(*target);
                std::deque<std::string> ahead;
                for (const auto& part : to.relative_path()) ahead.push_back(part.string());
                names.insert(names.begin(), ahead.begin(), ahead.end());
                if (to.is_absolute()) current = "/";
                continue;
            }
            if (!S_ISDIR(st.st_mode)) return {};
            const bool last =
                std::all_of(names.begin(), names.end(), [](const std::string& n) { return n.empty() || n == "."; });
            if (last) return look_own(next, st);
            TRY(look_above(next, absolute, &st));
            current = next;
        }
        return {};
    }

    FolderTrust apply() {
        for (const auto& [folder, before, indices] : narrow_) {
            const mode_t narrowed = static_cast<mode_t>(before & ~kOthersWrite);
            if (::chmod(folder.c_str(), narrowed) != 0) {
                note(fmt::format("could not make {} private ({}): others may still write to it", folder,
                                 detail::sys_error(errno).display()));
                continue;
            }
            struct stat after {};
            if (::lstat(folder.c_str(), &after) == 0 && (after.st_mode & kOthersWrite) != 0) {
                note(fmt::format(
                    "{} is on a file system that keeps no modes: others may still write to it (mode {:04o})", folder,
                    mode_bits(after)));
                continue;
            }
            note(fmt::format("made {} private: others could write to it (mode {:04o}, now {:04o})", folder, before,
                             static_cast<unsigned>(narrowed)));
            trust_.made_private.insert(trust_.made_private.end(), indices.begin(), indices.end());
        }
        // A folder above one of the launcher's that is itself one of them has just been narrowed.
        for (auto& [folder, line] : open_above_)
            if (!seen_own_.contains(folder)) note(std::move(line));
        return std::move(trust_);
    }

private:
    static std::optional<std::string> read_link(const std::string& path) {
        std::string target(4096, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
        target.resize(static_cast<std::size_t>(n));
        return target;
    }

    Status look_own(const std::string& folder, const struct stat& st) {
        if (st.st_uid != me_)
            return fail(
                "The launcher's folder {} belongs to {}, who could read or replace what the launcher keeps "
                "there. Make it yours (chown), or move the launcher's folders to one of yours "
                "(MARVOLT_HOME, MARVOLT_DATA_DIR).",
                folder, user_text(st.st_uid));
        if ((st.st_mode & kOthersWrite) == 0) return {};
        if (seen_own_.insert(folder).second) narrow_.push_back({folder, mode_bits(st), {}});
        for (auto& [narrowed, before, indices] : narrow_)
            if (narrowed == folder) indices.push_back(index_);
        return {};
    }

    // A folder in which a name on the way to `own` is looked up: whoever may write it may swap that name.
    Status look_above(const std::string& folder, const fs::path& own, const struct stat* known = nullptr) {
        struct stat st {};
        if (known) st = *known;
        else if (::stat(folder.c_str(), &st) != 0) return {};
        // In a sticky folder (/tmp) others may add names but not take or replace any of another user's.
        const bool others_write = (st.st_mode & kOthersWrite) != 0 && (st.st_mode & S_ISVTX) == 0;
        if (st.st_uid == me_) {
            if (others_write && open_above_seen_.insert(folder).second)
                open_above_.emplace_back(folder, fmt::format("the folder {} above {} is yours and others may write "
                                                             "to it (mode {:04o})",
                                                             folder, own.string(), mode_bits(st)));
            return {};
        }
        if (st.st_uid == 0) {
            if (!others_write) return {};
            return fail(
                "The folder {} above the launcher's folder {} can be written by other users (mode {:04o}, "
                "no sticky bit), who could replace the launcher's folders. Take their write permission "
                "away (chmod go-w {}) or set the sticky bit (chmod +t {}).",
                folder, own.string(), mode_bits(st), folder, folder);
        }
        return fail(
            "The folder {} above the launcher's folder {} belongs to {}, who could replace the launcher's "
            "folders. Move the launcher's folders to one of yours (MARVOLT_HOME, MARVOLT_DATA_DIR).",
            folder, own.string(), user_text(st.st_uid));
    }

    void note(std::string line) {
        if (seen_notes_.insert(line).second) trust_.notes.push_back(std::move(line));
    }

    uid_t me_;
    struct Narrow {
        std::string folder;
        unsigned before;
        std::vector<std::size_t> indices;
    };
    std::vector<Narrow> narrow_;
    std::size_t index_ = 0;
    std::vector<std::pair<std::string, std::string>> open_above_;
    std::set<std::string> seen_own_;
    std::set<std::string> open_above_seen_;
    std::set<std::string> seen_notes_;
    FolderTrust trust_;
};

}  // namespace

Result<FolderTrust> trust_own_folders(std::span<const fs::path> own) {
    Walk walk(::geteuid());
    for (std::size_t i = 0; i < own.size(); ++i) TRY(walk.own_folder(own[i], i));
    return walk.apply();
}

}  // namespace mv::platform

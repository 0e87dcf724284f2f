#include "mv/platform/folder_trust.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "mv/common/others_access.hpp"
#include "mv/common/user_text.hpp"
#include "sys_error.hpp"

namespace mv::platform {

namespace fs = std::filesystem;

namespace {

// As the kernel's own bound on links followed in one path.
constexpr int kMaxLinks = 40;

unsigned mode_bits(const struct stat& st) { return static_cast<unsigned>(st.st_mode & 07777); }

// What a folder of the user's keeps once made private: the owner's bits as the user set them (a folder
// made read-only stays so), nothing for anyone else, no set-id or sticky bit.
unsigned private_mode(unsigned mode) { return mode & 0700U; }

std::string joined(const std::vector<std::string>& parts, std::string_view last) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += i + 1 == parts.size() ? last : ", ";
        text += parts[i];
    }
    return text;
}

// The commands that take others' write away from a folder: chmod for the mode, setfacl for each named
// entry of its access list that can write.
std::vector<std::string> write_fixes(const OthersAccess& access, const std::string& folder) {
    std::vector<std::string> fixes;
    if (access.mode_write) fixes.push_back(fmt::format("chmod go-w {}", folder));
    for (const auto& named : access.named)
        if (named.write) fixes.push_back(fmt::format("setfacl -x {} {}", named.entry, folder));
    return fixes;
}

// Who asked for a folder to be looked at: one of `own` or one of `if_trusted`.
struct Asker {
    bool trusted_only;
    std::size_t index;
    auto operator<=>(const Asker&) const = default;
};

// What refuses a folder, with every folder of the launcher's whose way passes there.
struct Problem {
    std::string text;
    // A folder of the user's that others may write, which is no problem when it is one of the launcher's
    // own and made private.
    bool open_mine = false;
    std::vector<Asker> askers;
};

struct Narrowing {
    unsigned before;
    OthersAccess access;
    std::vector<Asker> askers;
};

std::string either(const std::vector<std::string>& names) { return joined(names, " or "); }

// The look at every folder of the launcher's first, then what it changes: nothing is changed while any
// folder refuses the start.
class Walk {
public:
    Walk(uid_t me, std::span<const OwnFolder> own, std::span<const OwnFolder> if_trusted)
        : me_(me), own_(own), if_trusted_(if_trusted) {}

    void look(Asker who) {
        const fs::path& own = folder_of(who).path;
        std::error_code ec;
        const fs::path absolute = own.is_absolute() ? own : fs::current_path(ec) / own;
        if (ec) return;
        std::deque<std::string> names;
        for (const auto& part : absolute.relative_path()) names.push_back(part.string());
        std::string current = "/";
        const std::string shown = absolute.string();
        if (!names.empty() && !look_above(who, "/", shown)) return;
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
            if (::lstat(next.c_str(), &st) != 0) return;
            if (S_ISLNK(st.st_mode)) {
                if (st.st_uid != me_ && st.st_uid != 0) {
                    const std::string text =
                        fs::path(next) == absolute
                            ? fmt::format(
                                  "The launcher's folder {} is a link that belongs to {}, who could point it "
                                  "anywhere. Remove the link, or make it yours (chown -h).",
                                  next, describe_user(st.st_uid))
                            : fmt::format(
                                  "The link {} on the way to the launcher's folder {} belongs to {}, who "
                                  "could point it anywhere. Remove the link, or make it yours (chown -h).",
                                  next, shown, describe_user(st.st_uid));
                    refuse(who, next, text);
                    return;
                }
                if (++links > kMaxLinks) return;
                auto target = read_link(next);
                if (!target) return;
                const fs::path to(*target);
                std::deque<std::string> ahead;
                for (const auto& part : to.relative_path()) ahead.push_back(part.string());
                names.insert(names.begin(), ahead.begin(), ahead.end());
                if (to.is_absolute()) current = "/";
                continue;
            }
            if (!S_ISDIR(st.st_mode)) return;
            // A name is looked up in it yet (".." included): it is a folder above.
            const bool above =
                std::any_of(names.begin(), names.end(), [](const std::string& n) { return !n.empty() && n != "."; });
            if (above && !look_above(who, next, shown, &st)) return;
            current = next;
        }
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
        look_own(who, current, st);
    }

    Result<FolderTrust> decide(const BeforeClosing& before_closing) {
        std::set<std::string> made_mine;  // the user's folders among `own`, which are narrowed whatever they were
        for (const auto& [folder, narrowing] : narrow_)
            if (std::any_of(narrowing.askers.begin(), narrowing.askers.end(),
                            [](const Asker& a) { return !a.trusted_only; }))
                made_mine.insert(folder);
        std::string refusal;
        trust_.left_out.assign(if_trusted_.size(), std::nullopt);
        for (const auto& folder : problem_order_) {
            const Problem& problem = problems_.at(folder);
            if (problem.open_mine && made_mine.contains(folder)) continue;
            std::vector<Asker> own;
            for (const Asker& who : problem.askers) {
                if (!who.trusted_only) own.push_back(who);
                else if (!trust_.left_out[who.index]) trust_.left_out[who.index] = problem.text + advice({who});
            }
            if (own.empty()) continue;
            if (!refusal.empty()) refusal += "\n";
            refusal += problem.text + advice(own);
        }
        if (!refusal.empty()) return fail(std::move(refusal));

        if (before_closing) {
            std::vector<std::size_t> closing;
            for (const auto& folder : narrow_order_)
                for (const Asker& who : narrow_.at(folder).askers)
                    if (!who.trusted_only) closing.push_back(who.index);
            std::sort(closing.begin(), closing.end());
            if (!closing.empty())
                if (auto ready = before_closing(closing); !ready) return std::unexpected(std::move(ready.error()));
        }
        for (const auto& folder : narrow_order_) {
            const Narrowing& narrowing = narrow_.at(folder);
            std::vector<Asker> askers;
            for (const Asker& who : narrowing.askers)
                if (!who.trusted_only || !trust_.left_out[who.index]) askers.push_back(who);
            if (!askers.empty() && narrow(folder, narrowing))
                for (const Asker& who : askers)
                    if (!who.trusted_only) trust_.made_private.push_back(who.index);
        }
        std::sort(trust_.made_private.begin(), trust_.made_private.end());
        return std::move(trust_);
    }

private:
    const OwnFolder& folder_of(Asker who) const { return who.trusted_only ? if_trusted_[who.index] : own_[who.index]; }

    static std::optional<std::string> read_link(const std::string& path) {
        std::string target(4096, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
        target.resize(static_cast<std::size_t>(n));
        return target;
    }

    // Who besides the owner may reach the folder, by its mode and its access list. One whose access list
    // cannot be read is taken as open to everyone: the look cannot tell who else may change it. Each folder
    // is asked once (the look changes nothing until it has seen everything): the folders above lie on the way
    // to many of the launcher's folders, and the look runs at every start.
    OthersAccess access_to(const std::string& folder, std::string* unreadable = nullptr) {
        auto [at, added] = access_seen_.try_emplace(folder);
        if (added) {
            // Only who may change the folder decides here.
            auto access = others_access_at(folder, Reach::Write);
            if (access) {
                at->second.access = std::move(*access);
            } else {
                at->second.unreadable = access.error().display();
                OthersAccess& open = at->second.access;
                open.write = open.read = open.mode_write = open.extended = true;
                open.writers = "anyone, for all the launcher can tell";
            }
        }
        if (unreadable && !at->second.unreadable.empty()) *unreadable = at->second.unreadable;
        return at->second.access;
    }

    static std::string fix_text(const OthersAccess& access, const std::string& folder) {
        return fmt::format("({})", joined(write_fixes(access, folder), "; "));
    }

    void look_own(Asker who, const std::string& folder, const struct stat& st) {
        if (st.st_uid == me_) {
            OthersAccess access = access_to(folder);
            if ((mode_bits(st) & 07077U) == 0 && !access.extended) return;
            auto [at, added] = narrow_.try_emplace(folder, Narrowing{mode_bits(st), std::move(access), {}});
            if (added) narrow_order_.push_back(folder);
            at->second.askers.push_back(who);
            return;
        }
        if (st.st_uid != 0) {
            refuse(who, folder,
                   fmt::format("The launcher's folder {} belongs to {}, who could read or replace what the launcher "
                               "keeps there. Make it yours (chown).",
                               folder, describe_user(st.st_uid)));
            return;
        }
        // Root's, as a read-only install: used as it is, unless someone else may change it.
        if (const OthersAccess access = access_to(folder); access.write)
            refuse(who, folder,
                   fmt::format("The launcher's folder {} belongs to root and can be written by {} (mode {:04o}), who "
                               "could replace what the launcher keeps there. Take their write permission away {}.",
                               folder, access.writers, mode_bits(st), fix_text(access, folder)));
    }

    // A folder in which a name on the way to one of the launcher's folders is looked up: whoever may write it
    // may swap that name. False when it refuses the way.
    bool look_above(Asker who, const std::string& folder, const std::string& own, const struct stat* known = nullptr) {
        struct stat st {};
        if (known) st = *known;
        else if (::stat(folder.c_str(), &st) != 0) return true;
        if (st.st_uid != me_ && st.st_uid != 0) {
            refuse(who, folder,
                   fmt::format("The folder {} above the launcher's folder {} belongs to {}, who could replace the "
                               "launcher's folders.",
                               folder, own, describe_user(st.st_uid)));
            return false;
        }
        // In a sticky folder (/tmp) others may add names but not take or replace any of another user's.
        if ((st.st_mode & S_ISVTX) != 0) return true;
        std::string unreadable;
        const OthersAccess access = access_to(folder, &unreadable);
        if (!access.write) return true;
        const bool mine = st.st_uid == me_;
        if (!unreadable.empty()) {
            refuse(who, folder,
                   fmt::format("The access list of the folder {} above the launcher's folder {} could not be read "
                               "({}), so whoever it lets in could replace the launcher's folders.",
                               folder, own, unreadable),
                   mine);
            return mine;
        }
        std::string fix = fix_text(access, folder);
        if (!mine) fix += fmt::format(" or set the sticky bit (chmod +t {})", folder);
        refuse(who, folder,
               fmt::format("The folder {} above the launcher's folder {} can be written by {} (mode {:04o}, no sticky "
                           "bit), who could replace the launcher's folders. Take their write permission away {}.",
                           folder, own, access.writers, mode_bits(st), fix),
               mine);
        // The user's own folder is walked on: it may be one of the launcher's, made private.
        return mine;
    }

    void refuse(Asker who, const std::string& folder, std::string text, bool open_mine = false) {
        auto [at, added] = problems_.try_emplace(folder, Problem{std::move(text), open_mine, {}});
        if (added) problem_order_.push_back(folder);
        if (std::find(at->second.askers.begin(), at->second.askers.end(), who) == at->second.askers.end())
            at->second.askers.push_back(who);
    }

    // The variables that move every folder of `askers` elsewhere, one list per kind of folder.
    std::string advice(const std::vector<Asker>& askers) const {
        std::vector<std::string> ways;
        std::set<std::string> seen;
        for (const Asker& who : askers) {
            const OwnFolder& folder = folder_of(who);
            if (folder.movers.empty()) continue;
            std::string way = fmt::format("{} with {}", folder.what, either(folder.movers));
            if (seen.insert(way).second) ways.push_back(std::move(way));
        }
        if (ways.empty()) return {};
        std::string text = " Or move the launcher's folders to folders of yours: ";
        for (std::size_t i = 0; i < ways.size(); ++i) text += (i > 0 ? "; " : "") + ways[i];
        return text + ".";
    }

    // Takes away what others may do, and only that: the group's and others' bits, the set-id and sticky bits
    // and the access list's extended and default entries; the owner's bits stay.
    bool narrow(const std::string& folder, const Narrowing& narrowing) {
        const unsigned before = narrowing.before;
        const unsigned after = private_mode(before);
        if (after != before && ::chmod(folder.c_str(), after) != 0) {
            note(fmt::format("could not make {} private ({}): others may still reach it (mode {:04o})", folder,
                             detail::sys_error(errno).display(), before));
            return false;
        }
        if (narrowing.access.extended) {
            if (auto dropped = drop_extended_access_at(folder); !dropped) {
                note(fmt::format("could not take the access list off {} ({}): others may still reach it", folder,
                                 dropped.error().display()));
                return false;
            }
        }
        struct stat now {};
        if (::lstat(folder.c_str(), &now) == 0 && mode_bits(now) != after) {
            note(fmt::format("{} is on a file system that keeps no modes: others may still write to it (mode {:04o})",
                             folder, mode_bits(now)));
            return false;
        }
        std::vector<std::string> why;
        const auto& named = narrowing.access.named;
        const bool named_write = std::any_of(named.begin(), named.end(), [](const NamedAccess& n) { return n.write; });
        if ((before & 022U) != 0 || named_write) why.emplace_back("others could write to it");
        else if ((before & 077U) != 0 || !named.empty()) why.emplace_back("others could reach it");
        if (!named.empty()) {
            std::vector<std::string> whom;
            for (const auto& entry : named) whom.push_back(entry.who);
            why.push_back(fmt::format("its access list let {} in", joined(whom, " and ")));
        } else if (narrowing.access.extended) {
            why.emplace_back("it had an access list of its own");
        }
        note(fmt::format("made {} private{}{} (mode {:04o}, now {:04o})", folder, why.empty() ? "" : ": ",
                         joined(why, "; "), before, after));
        return true;
    }

    void note(std::string line) {
        if (seen_notes_.insert(line).second) trust_.notes.push_back(std::move(line));
    }

    uid_t me_;
    std::span<const OwnFolder> own_;
    std::span<const OwnFolder> if_trusted_;
    std::map<std::string, Narrowing> narrow_;
    std::vector<std::string> narrow_order_;
    std::map<std::string, Problem> problems_;
    std::vector<std::string> problem_order_;
    std::set<std::string> seen_notes_;
    struct SeenAccess {
        OthersAccess access;
        std::string unreadable;  // why its access list could not be read, when it could not
    };
    std::map<std::string, SeenAccess> access_seen_;
    FolderTrust trust_;
};

}  // namespace

Result<FolderTrust> trust_own_folders(std::span<const OwnFolder> own, std::span<const OwnFolder> if_trusted,
                                      const BeforeClosing& before_closing) {
    Walk walk(::geteuid(), own, if_trusted);
    for (std::size_t i = 0; i < own.size(); ++i) walk.look({false, i});
    for (std::size_t i = 0; i < if_trusted.size(); ++i) walk.look({true, i});
    return walk.decide(before_closing);
}

}  // namespace mv::platform

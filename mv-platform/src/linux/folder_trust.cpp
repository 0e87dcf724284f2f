#include "mv/platform/folder_trust.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "mv/common/others_access.hpp"
#include "mv/common/user_text.hpp"
#include "mode_keeping.hpp"
#include "sys_error.hpp"

namespace mv::platform {

namespace fs = std::filesystem;

HeldFolder::~HeldFolder() {
    if (fd_ >= 0) ::close(fd_);
}

std::string keep_modes_advice(const fs::path& folder) {
    return fmt::format(
        "Mount the file system of {} so that it is yours alone: for FAT or NTFS with the options uid={} and "
        "umask=077 (or dmask=077,fmask=177), for bindfs without --chmod-ignore.",
        folder.string(), ::geteuid());
}

namespace {

using Held = std::shared_ptr<HeldFolder>;

// The kernel's name for what a descriptor holds: what takes a mode or an access list by name reaches the
// folder itself through it, even through a handle that opens nothing.
std::string handle_path(int fd) { return fmt::format("/proc/self/fd/{}", fd); }

bool same_folder(int a, int b) {
    struct stat sa {};
    struct stat sb {};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino &&
           sa.st_uid == sb.st_uid;
}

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

// Who asked for a folder to be looked at: one of `own` or one of `if_trusted`.
struct Asker {
    bool trusted_only;
    std::size_t index;
    auto operator<=>(const Asker&) const = default;
};

// A folder whose file system keeps no modes, or may keep none: the refusal names the mount options once for
// each such file system, whatever number of folders on it refuse.
struct NoModes {
    dev_t device;
    std::string folder;  // the first one refused there, named by the advice
    bool certain;        // false where it could not be tried: the advice then says when it applies
    unsigned mode = 0;   // what a folder of the launcher's there shows, once it could not be made private
};

// The launcher's folders on one file system that keeps no modes and shows others' write: one line for all.
std::string open_on_no_modes(const std::vector<std::string>& folders, unsigned mode) {
    return fmt::format(
        "The launcher's folder{} {} {} on a file system that keeps no modes, and it lets others write there (mode "
        "{:04o}), so they could replace what the launcher keeps there.",
        folders.size() > 1 ? "s" : "", joined(folders, " and "), folders.size() > 1 ? "are" : "is", mode);
}

// What refuses a folder, with every folder of the launcher's whose way passes there.
struct Problem {
    std::string text;
    // A folder of the user's that others may write, which is no problem when it is one of the launcher's
    // own and made private.
    bool open_mine = false;
    std::vector<Asker> askers;
    bool names_fix = true;  // the text says what takes the problem away
    std::optional<NoModes> no_modes;
};

// The lines of one refusal, and what follows them once: the mount options for each file system that keeps no
// modes, then the variables that move the folders refused.
struct Refusal {
    std::string lines;
    std::vector<Asker> askers;
    std::vector<NoModes> no_modes;
    bool names_fix = false;

    void add(const std::string& text, const std::vector<Asker>& who, bool fix, const std::optional<NoModes>& nm) {
        if (!lines.empty()) lines += "\n";
        lines += text;
        for (const Asker& a : who)
            if (std::find(askers.begin(), askers.end(), a) == askers.end()) askers.push_back(a);
        names_fix = names_fix || fix;
        if (!nm) return;
        const auto same = std::find_if(no_modes.begin(), no_modes.end(),
                                       [&](const NoModes& seen) { return seen.device == nm->device; });
        if (same == no_modes.end()) no_modes.push_back(*nm);
        else same->certain = same->certain || nm->certain;
    }
    bool empty() const { return lines.empty(); }
};

struct Narrowing {
    unsigned before;
    OthersAccess access;
    std::vector<Asker> askers;
    Held held;
};

// What the closing of one folder came to.
enum class Closed { Yes, KeepsNoModes, Refused };

std::string either(const std::vector<std::string>& names) { return joined(names, " or "); }

// The look at every folder of the launcher's first, then what it changes: nothing is changed while any
// folder refuses the start.
class Walk {
public:
    Walk(uid_t me, std::span<const OwnFolder> own, std::span<const OwnFolder> if_trusted)
        : me_(me), own_(own), if_trusted_(if_trusted) {}

    // Opens the folder from `/` down, one name at a time, never through a link but one of the user's or root's,
    // and looks at each folder on the way on its descriptor: what is looked at is what is then changed.
    void look(Asker who) {
        const fs::path& own = folder_of(who).path;
        std::error_code ec;
        const fs::path absolute = own.is_absolute() ? own : fs::current_path(ec) / own;
        if (ec) return;
        std::deque<std::string> names;
        for (const auto& part : absolute.relative_path()) names.push_back(part.string());
        const std::string shown = absolute.string();
        // not a file: the root folder, held to walk down from it by descriptor
        Held root = std::make_shared<HeldFolder>(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat root_st {};
        if (root->fd() < 0 || ::fstat(root->fd(), &root_st) != 0) return;
        // Each folder walked so far, `/` first: what has been walked holds no link, so ".." is the one before.
        std::vector<std::pair<Held, std::string>> way{{root, "/"}};
        if (!names.empty() && !look_above(who, "/", shown, root->fd(), root_st)) return;
        int links = 0;
        while (!names.empty()) {
            const std::string name = std::move(names.front());
            names.pop_front();
            if (name.empty() || name == ".") continue;
            if (name == "..") {
                if (way.size() > 1) way.pop_back();
                continue;
            }
            const std::string next = (fs::path(way.back().second) / name).string();
            // not a file: a folder or a link on the way, a handle that opens nothing and never follows a link
            Held at = std::make_shared<HeldFolder>(
                ::openat(way.back().first->fd(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            struct stat st {};
            // Missing or out of reach: the callers make it, or go on without it, as they always did.
            if (at->fd() < 0 || ::fstat(at->fd(), &st) != 0) return;
            if (S_ISLNK(st.st_mode)) {
                if (st.st_uid != me_ && st.st_uid != 0) {
                    const std::string text =
                        fs::path(next) == absolute
                            ? fmt::format(
                                  "The launcher's folder {} is a link that belongs to {}, who could point it "
                                  "anywhere. Remove the link, if the folder that holds it lets you.",
                                  next, describe_user(st.st_uid))
                            : fmt::format(
                                  "The link {} on the way to the launcher's folder {} belongs to {}, who "
                                  "could point it anywhere. Remove the link, if the folder that holds it lets you.",
                                  next, shown, describe_user(st.st_uid));
                    refuse(who, next, text);
                    return;
                }
                if (++links > kMaxLinks) return;
                auto target = read_link(at->fd());
                if (!target) return;
                const fs::path to(*target);
                std::deque<std::string> ahead;
                for (const auto& part : to.relative_path()) ahead.push_back(part.string());
                names.insert(names.begin(), ahead.begin(), ahead.end());
                if (to.is_absolute()) way.resize(1);
                continue;
            }
            if (!S_ISDIR(st.st_mode)) return;
            // A name is looked up in it yet (".." included): it is a folder above.
            const bool above =
                std::any_of(names.begin(), names.end(), [](const std::string& n) { return !n.empty() && n != "."; });
            if (above && !look_above(who, next, shown, at->fd(), st)) return;
            way.emplace_back(std::move(at), next);
        }
        struct stat st {};
        const auto& [held, folder] = way.back();
        if (::fstat(held->fd(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
        look_own(who, folder, held, st);
    }

    Result<FolderTrust> decide(const BeforeClosing& before_closing) {
        std::set<std::string> made_mine;  // the user's folders among `own`, which are narrowed whatever they were
        for (const auto& [folder, narrowing] : narrow_)
            if (std::any_of(narrowing.askers.begin(), narrowing.askers.end(),
                            [](const Asker& a) { return !a.trusted_only; }))
                made_mine.insert(folder);
        Refusal refusal;
        trust_.left_out.assign(if_trusted_.size(), std::nullopt);
        for (const auto& folder : problem_order_) {
            const Problem& problem = problems_.at(folder);
            if (problem.open_mine && made_mine.contains(folder)) continue;
            std::vector<Asker> own;
            for (const Asker& who : problem.askers) {
                if (!who.trusted_only) {
                    own.push_back(who);
                } else if (!trust_.left_out[who.index]) {
                    Refusal alone;
                    alone.add(problem.text, {who}, problem.names_fix, problem.no_modes);
                    trust_.left_out[who.index] = composed(alone);
                }
            }
            if (!own.empty()) refusal.add(problem.text, own, problem.names_fix, problem.no_modes);
        }
        if (!refusal.empty()) return fail(composed(refusal));

        if (before_closing) {
            std::vector<std::size_t> closing;
            for (const auto& folder : narrow_order_)
                for (const Asker& who : narrow_.at(folder).askers)
                    if (!who.trusted_only) closing.push_back(who.index);
            std::sort(closing.begin(), closing.end());
            if (!closing.empty())
                if (auto ready = before_closing(closing); !ready) return std::unexpected(std::move(ready.error()));
        }
        // Nearer `/` first: a folder is closed before anything below it is closed or looked at again.
        std::stable_sort(narrow_order_.begin(), narrow_order_.end(), [](const std::string& a, const std::string& b) {
            return std::count(a.begin(), a.end(), '/') < std::count(b.begin(), b.end(), '/');
        });
        bool changed = false;
        // The folders on one file system that keeps no modes, said in one line.
        struct OnNoModes {
            NoModes no_modes;
            std::vector<std::string> folders;
            std::vector<Asker> askers;
        };
        std::vector<OnNoModes> on_no_modes;
        for (const auto& folder : narrow_order_) {
            const Narrowing& narrowing = narrow_.at(folder);
            std::vector<Asker> askers;
            for (const Asker& who : narrowing.askers)
                if (!who.trusted_only || !trust_.left_out[who.index]) askers.push_back(who);
            if (askers.empty()) continue;
            std::string why;
            std::optional<NoModes> no_modes;
            const Closed closed = narrow(folder, narrowing, why, no_modes);
            changed = changed || closed == Closed::Yes || closed == Closed::KeepsNoModes;
            std::vector<Asker> own;
            for (const Asker& who : askers) {
                if (who.trusted_only) {
                    if (closed == Closed::Refused) {
                        Refusal alone;
                        alone.add(why, {who}, true, no_modes);
                        trust_.left_out[who.index] = composed(alone);
                    }
                    continue;
                }
                own.push_back(who);
                if (closed == Closed::Yes) trust_.made_private.push_back(who.index);
                if (closed == Closed::KeepsNoModes) {
                    trust_.keeps_no_modes.push_back(who.index);
                    trust_.keeps_no_modes_lines[who.index] = no_modes_lines_[folder];
                }
            }
            if (closed != Closed::Refused || own.empty()) continue;
            if (!no_modes) {
                refusal.add(why, own, true, no_modes);
                continue;
            }
            auto same = std::find_if(on_no_modes.begin(), on_no_modes.end(), [&](const OnNoModes& seen) {
                return seen.no_modes.device == no_modes->device && seen.no_modes.mode == no_modes->mode;
            });
            if (same == on_no_modes.end()) same = on_no_modes.insert(on_no_modes.end(), OnNoModes{*no_modes, {}, {}});
            same->folders.push_back(folder);
            same->askers.insert(same->askers.end(), own.begin(), own.end());
        }
        for (const auto& group : on_no_modes)
            refusal.add(open_on_no_modes(group.folders, group.no_modes.mode), group.askers, true, group.no_modes);
        if (!refusal.empty()) return fail(composed(refusal));
        if (changed)
            if (auto same = look_again(); !same) return std::unexpected(std::move(same.error()));
        std::sort(trust_.made_private.begin(), trust_.made_private.end());
        std::sort(trust_.keeps_no_modes.begin(), trust_.keeps_no_modes.end());
        trust_.held.assign(held_.begin(), held_.end());
        return std::move(trust_);
    }

private:
    // Once folders were closed, nobody else can change what lies on the way to the launcher's folders any
    // more; so the way is walked once more, and each name must lead to the folder that was looked at and
    // closed. Another user who swapped a folder or a link in while the look ran gets the start refused, before
    // anything in it is opened or used.
    Status look_again() const {
        Walk again(me_, own_, {});
        for (std::size_t i = 0; i < own_.size(); ++i) again.look({false, i});
        std::string refusal;
        for (std::size_t i = 0; i < own_.size(); ++i) {
            if (!held_[i]) continue;
            const Held& now = again.held_[i];
            const bool refused = std::any_of(again.problems_.begin(), again.problems_.end(), [&](const auto& problem) {
                return !problem.second.open_mine &&
                       std::ranges::find(problem.second.askers, Asker{false, i}) != problem.second.askers.end();
            });
            if (now && !refused && same_folder(now->fd(), held_[i]->fd())) continue;
            if (!refusal.empty()) refusal += "\n";
            refusal += fmt::format(
                "The launcher's folder {} changed while the launcher looked at it: its name no longer leads to the "
                "folder that was looked at, so someone else may have put a link or another folder in its place. "
                "Nothing in it was used. Look at what stands at that name now and who may change the folder that "
                "holds it, then start again.",
                own_[i].path.string());
        }
        if (refusal.empty()) return {};
        return fail(std::move(refusal));
    }

    const OwnFolder& folder_of(Asker who) const { return who.trusted_only ? if_trusted_[who.index] : own_[who.index]; }

    // The target of the link open at `fd` (a handle on the link itself).
    static std::optional<std::string> read_link(int fd) {
        std::string target(4096, '\0');
        const ssize_t n = ::readlinkat(fd, "", target.data(), target.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
        target.resize(static_cast<std::size_t>(n));
        return target;
    }

    // Who besides the owner may reach the folder, by its mode and its access list. One whose access list
    // cannot be read is taken as open to everyone: the look cannot tell who else may change it. Each folder
    // is asked once (the look changes nothing until it has seen everything): the folders above lie on the way
    // to many of the launcher's folders, and the look runs at every start.
    OthersAccess access_to(const std::string& folder, int fd, std::string* unreadable = nullptr) {
        auto [at, added] = access_seen_.try_emplace(folder);
        if (added) {
            // Only who may change the folder decides here.
            auto access = others_access(fd, Reach::Write);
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
        return fmt::format("({})", write_fix_commands(access, folder));
    }

    void look_own(Asker who, const std::string& folder, const Held& held, const struct stat& st) {
        if (!who.trusted_only) held_[who.index] = held;
        if (st.st_uid == me_) {
            OthersAccess access = access_to(folder, held->fd());
            if ((mode_bits(st) & 07077U) == 0 && !access.extended) return;
            auto [at, added] = narrow_.try_emplace(folder, Narrowing{mode_bits(st), std::move(access), {}, held});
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
        const OthersAccess access = access_to(folder, held->fd());
        if (!access.write) return;
        const std::string open = fmt::format(
            "The launcher's folder {} belongs to root and can be written by {} (mode {:04o}), who could "
            "replace what the launcher keeps there.",
            folder, access.writers, mode_bits(st));
        const detail::ModeKeeping keeping = keeping_of(folder, held->fd(), st, access);
        if (keeping == detail::ModeKeeping::KeepsNone) {
            refuse(who, folder, open + " Its file system keeps no modes, so no chmod takes that write away there.",
                   false, true, NoModes{st.st_dev, folder, true});
            return;
        }
        std::optional<NoModes> maybe;
        if (keeping == detail::ModeKeeping::Unknown) maybe = NoModes{st.st_dev, folder, false};
        refuse(who, folder, fmt::format("{} Take their write permission away {}.", open, fix_text(access, folder)),
               false, true, maybe);
    }

    // Whether the file system of a folder that shows others' write keeps modes, found once for each folder: a
    // folder above lies on the way to many of the launcher's folders.
    detail::ModeKeeping keeping_of(const std::string& folder, int fd, const struct stat& st,
                                   const OthersAccess& access) {
        auto [tried, first] = keeping_seen_.try_emplace(folder, detail::ModeKeeping::Keeps);
        if (first && access.mode_write) tried->second = detail::mode_keeping(fd, st);
        return tried->second;
    }

    // A folder in which a name on the way to one of the launcher's folders is looked up: whoever may write it
    // may swap that name. False when it refuses the way.
    bool look_above(Asker who, const std::string& folder, const std::string& own, int fd, const struct stat& st) {
        if (st.st_uid != me_ && st.st_uid != 0) {
            refuse(who, folder,
                   fmt::format("The folder {} above the launcher's folder {} belongs to {}, who could replace the "
                               "launcher's folders.",
                               folder, own, describe_user(st.st_uid)),
                   false, false);
            return false;
        }
        // In a sticky folder (/tmp) others may add names but not take or replace any of another user's.
        if ((st.st_mode & S_ISVTX) != 0) return true;
        std::string unreadable;
        const OthersAccess access = access_to(folder, fd, &unreadable);
        if (!access.write) return true;
        const bool mine = st.st_uid == me_;
        if (!unreadable.empty()) {
            refuse(who, folder,
                   fmt::format("The access list of the folder {} above the launcher's folder {} could not be read "
                               "({}), so whoever it lets in could replace the launcher's folders.",
                               folder, own, unreadable),
                   mine, false);
            return mine;
        }
        const std::string open = fmt::format(
            "The folder {} above the launcher's folder {} can be written by {} (mode {:04o}, no sticky bit), who could "
            "replace the launcher's folders.",
            folder, own, access.writers, mode_bits(st));
        const detail::ModeKeeping keeping = keeping_of(folder, fd, st, access);
        if (keeping == detail::ModeKeeping::KeepsNone) {
            refuse(who, folder, open + " Its file system keeps no modes, so no chmod takes that write away there.",
                   mine, true, NoModes{st.st_dev, folder, true});
            return mine;
        }
        std::string fix = fix_text(access, folder);
        if (!mine) fix += fmt::format(" or set the sticky bit (chmod +t {})", folder);
        std::optional<NoModes> maybe;
        if (keeping == detail::ModeKeeping::Unknown) maybe = NoModes{st.st_dev, folder, false};
        refuse(who, folder, fmt::format("{} Take their write permission away {}.", open, fix), mine, true, maybe);
        // The user's own folder is walked on: it may be one of the launcher's, made private.
        return mine;
    }

    void refuse(Asker who, const std::string& folder, std::string text, bool open_mine = false, bool names_fix = true,
                std::optional<NoModes> no_modes = std::nullopt) {
        auto [at, added] =
            problems_.try_emplace(folder, Problem{std::move(text), open_mine, {}, names_fix, std::move(no_modes)});
        if (added) problem_order_.push_back(folder);
        if (std::find(at->second.askers.begin(), at->second.askers.end(), who) == at->second.askers.end())
            at->second.askers.push_back(who);
    }

    // The refusal's lines, then what takes them away, each said once: the mount options for each file system
    // that keeps no modes, then the variables that move every folder refused elsewhere, one sentence per kind
    // of folder, each saying what to move and where the variable must then lead. The first option opens the
    // advice; a move is the alternative only to a fix named before it.
    std::string composed(const Refusal& refusal) const {
        std::vector<std::string> fixes;
        for (const NoModes& nm : refusal.no_modes)
            fixes.push_back(nm.certain ? keep_modes_advice(nm.folder)
                                       : "If a chmod changes nothing there, its file system keeps no modes. " +
                                             keep_modes_advice(nm.folder));
        const bool option_before = refusal.names_fix || !fixes.empty();
        std::set<std::string> seen;
        for (const Asker& who : refusal.askers) {
            const OwnFolder& folder = folder_of(who);
            if (folder.movers.empty() || !seen.insert(folder.what).second) continue;
            const char* lead = seen.size() > 1 ? "Likewise, move" : option_before ? "Alternatively, move" : "Move";
            fixes.push_back(fmt::format(
                "{} {} to a folder of yours that nobody else can change, and set {} so that it leads there.", lead,
                folder.what, either(folder.movers)));
        }
        std::string text = refusal.lines;
        for (std::size_t i = 0; i < fixes.size(); ++i) text += (i == 0 ? "\n" : " ") + fixes[i];
        return text;
    }

    // Takes away what others may do, and only that, through the descriptor the look held: the group's and
    // others' bits, the set-id and sticky bits and the access list's extended and default entries; the owner's
    // bits stay. A folder that cannot be closed, or that still shows others' write after it (a file system that
    // keeps no modes), is refused with `why`.
    Closed narrow(const std::string& folder, const Narrowing& narrowing, std::string& why,
                  std::optional<NoModes>& no_modes) {
        const unsigned before = narrowing.before;
        const unsigned after = private_mode(before);
        const std::string handle = handle_path(narrowing.held->fd());
        const auto cannot = [&](const std::string& reason) {
            why = fmt::format(
                "The launcher's folder {} could not be made private ({}), so others may still reach what the "
                "launcher keeps there (mode {:04o}). Make it yours alone (chmod go-rwx {}; setfacl -b {}), or make "
                "it writable where it is mounted read-only.",
                folder, reason, before, folder, folder);
            return Closed::Refused;
        };
        if (after != before && ::chmod(handle.c_str(), after) != 0) return cannot(detail::sys_error(errno).display());
        if (narrowing.access.extended)
            if (auto dropped = drop_extended_access_at(handle); !dropped)
                return cannot("its access list: " + dropped.error().display());
        struct stat now {};
        if (::fstat(narrowing.held->fd(), &now) != 0) return cannot(detail::sys_error(errno).display());
        if (mode_bits(now) != after) {
            if ((mode_bits(now) & 022U) != 0) {
                why = open_on_no_modes({folder}, mode_bits(now));
                no_modes = NoModes{now.st_dev, folder, true, mode_bits(now)};
                return Closed::Refused;
            }
            // Said once, by the once-over that first goes through the folder, not by every start.
            no_modes_lines_[folder] = fmt::format(
                "{} is on a file system that keeps no modes: others may read what is in it, but not "
                "write there (mode {:04o})",
                folder, mode_bits(now));
            return Closed::KeepsNoModes;
        }
        std::vector<std::string> what;
        const auto& named = narrowing.access.named;
        const bool named_write = std::any_of(named.begin(), named.end(), [](const NamedAccess& n) { return n.write; });
        if ((before & 022U) != 0 || named_write) what.emplace_back("others could write to it");
        else if ((before & 077U) != 0 || !named.empty()) what.emplace_back("others could reach it");
        if (!named.empty()) {
            std::vector<std::string> whom;
            for (const auto& entry : named) whom.push_back(entry.who);
            what.push_back(fmt::format("its access list let {} in", joined(whom, " and ")));
        } else if (narrowing.access.extended) {
            what.emplace_back("it had an access list of its own");
        }
        note(fmt::format("made {} private{}{} (mode {:04o}, now {:04o})", folder, what.empty() ? "" : ": ",
                         joined(what, "; "), before, after));
        return Closed::Yes;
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
    std::map<std::string, std::string> no_modes_lines_;
    std::map<std::string, detail::ModeKeeping> keeping_seen_;
    struct SeenAccess {
        OthersAccess access;
        std::string unreadable;  // why its access list could not be read, when it could not
    };
    std::map<std::string, SeenAccess> access_seen_;
    FolderTrust trust_;
    // Per folder of `own`, the folder the look accepted.
    std::vector<Held> held_ = std::vector<Held>(own_.size());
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

#include "mv/common/others_access.hpp"

#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "mv/common/files.hpp"
#include "mv/common/user_text.hpp"

namespace mv {

namespace {

constexpr const char* kDefaultList = "system.posix_acl_default";

// A file system that keeps no access lists (FAT, tmpfs without them, many FUSE mounts).
bool no_access_lists(int err) { return err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS; }

class Acl {
public:
    explicit Acl(acl_t acl = nullptr) : acl_(acl) {}
    ~Acl() {
        if (acl_) ::acl_free(acl_);
    }
    Acl(const Acl&) = delete;
    Acl& operator=(const Acl&) = delete;
    acl_t get() const { return acl_; }
    explicit operator bool() const { return acl_ != nullptr; }

private:
    acl_t acl_;
};

// The one place the group rule is kept, and the user database's cursor with it: getpwent walks a cursor of
// the whole process, so every walk of it in this process goes under this lock.
std::mutex& group_lock() {
    static std::mutex lock;
    return lock;
}

struct GroupEntry {
    std::string name;
    std::vector<std::string> members;
};

// The group's entry; nothing when the system has none for it, an error when it could not be read.
Result<std::optional<GroupEntry>> group_entry(gid_t gid) {
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(16384);
    int rc = 0;
    while ((rc = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (rc != 0) return std::unexpected(os_error(rc));
    if (!found) return std::optional<GroupEntry>();
    GroupEntry group{found->gr_name ? found->gr_name : "", {}};
    for (char** member = found->gr_mem; member && *member; ++member) group.members.emplace_back(*member);
    return std::optional<GroupEntry>(std::move(group));
}

std::optional<std::string> group_name(gid_t gid) {
    const auto entry = group_entry(gid);
    if (!entry || !*entry || (*entry)->name.empty()) return std::nullopt;
    return (*entry)->name;
}

bool in_my_groups(gid_t gid) {
    if (gid == ::getgid() || gid == ::getegid()) return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// Whether any user but `me` has `gid` as primary group; also when the list cannot be read to its end.
// Called with group_lock() held.
bool other_primary_member(gid_t gid, uid_t me) {
    ::setpwent();
    bool other = false;
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    for (;;) {
        const int rc = ::getpwent_r(&entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc == ENOENT) break;
        if (rc != 0 || !found || (found->pw_gid == gid && found->pw_uid != me)) {
            other = true;
            break;
        }
    }
    ::endpwent();
    return other;
}

// As Debian's OpenSSH judges a group-writable home. A group the user is not in (one kept for set-gid
// programs, say) is not theirs, and neither is one whose entries cannot be read.
bool look_at_group(gid_t gid) {
    if (!in_my_groups(gid)) return false;
    const uid_t me = ::geteuid();
    const auto entry = group_entry(gid);
    if (!entry) return false;
    if (*entry) {
        const auto my_name = account_name(me);
        for (const std::string& member : (*entry)->members)
            if (!my_name || *my_name != member) return false;
    }
    return !other_primary_member(gid, me);
}

std::string either_of(const std::vector<std::string>& parts) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += i + 1 == parts.size() ? " and " : ", ";
        text += parts[i];
    }
    return text;
}

struct Bits {
    bool read;
    bool write;
};

Bits bits_of(unsigned rwx) { return {(rwx & 4U) != 0, (rwx & 2U) != 0}; }

unsigned perms_of(acl_entry_t entry) {
    acl_permset_t permset = nullptr;
    if (::acl_get_permset(entry, &permset) != 0) return 0;
    return (::acl_get_perm(permset, ACL_READ) == 1 ? 4U : 0U) | (::acl_get_perm(permset, ACL_WRITE) == 1 ? 2U : 0U) |
           (::acl_get_perm(permset, ACL_EXECUTE) == 1 ? 1U : 0U);
}

std::optional<unsigned> qualifier_of(acl_entry_t entry) {
    void* q = ::acl_get_qualifier(entry);
    if (!q) return std::nullopt;
    const unsigned id = *static_cast<const unsigned*>(q);
    ::acl_free(q);
    return id;
}

// What the access list adds to the mode: each named entry with its bits, and the owning group's own bits.
struct Extended {
    unsigned group_bits = 0;  // the group entry's, before the mask
    struct Entry {
        bool group;
        unsigned id;
        unsigned bits;
    };
    std::vector<Entry> named;
};

// Nothing when the list holds no more than the mode.
Result<std::optional<Extended>> extended_of(acl_t acl) {
    mode_t equivalent = 0;
    const int kind = ::acl_equiv_mode(acl, &equivalent);
    if (kind < 0) return std::unexpected(os_error(errno));
    if (kind == 0) return std::optional<Extended>();
    Extended ext;
    acl_entry_t entry = nullptr;
    for (int got = ::acl_get_entry(acl, ACL_FIRST_ENTRY, &entry); got == 1;
         got = ::acl_get_entry(acl, ACL_NEXT_ENTRY, &entry)) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        if (::acl_get_tag_type(entry, &tag) != 0) return std::unexpected(os_error(errno));
        if (tag == ACL_GROUP_OBJ) {
            ext.group_bits = perms_of(entry);
        } else if (tag == ACL_USER || tag == ACL_GROUP) {
            const auto id = qualifier_of(entry);
            if (!id) return std::unexpected(os_error(errno));
            ext.named.push_back({tag == ACL_GROUP, *id, perms_of(entry)});
        }
    }
    return std::optional<Extended>(std::move(ext));
}

// Where the list is read and written: an open descriptor, or a name.
struct Target {
    int fd = -1;
    const char* path = nullptr;

    int stat(struct stat& st) const { return path ? ::stat(path, &st) : ::fstat(fd, &st); }
    acl_t access_list() const { return path ? ::acl_get_file(path, ACL_TYPE_ACCESS) : ::acl_get_fd(fd); }
    int set_access_list(acl_t acl) const {
        return path ? ::acl_set_file(path, ACL_TYPE_ACCESS, acl) : ::acl_set_fd(fd, acl);
    }
    ssize_t default_size() const {
        return path ? ::getxattr(path, kDefaultList, nullptr, 0) : ::fgetxattr(fd, kDefaultList, nullptr, 0);
    }
    int remove_default() const { return path ? ::removexattr(path, kDefaultList) : ::fremovexattr(fd, kDefaultList); }
};

Result<OthersAccess> access_of(const Target& target, Reach asked = Reach::ReadAndWrite) {
    struct stat st {};
    if (target.stat(st) != 0) return std::unexpected(os_error(errno));
    const unsigned mode = static_cast<unsigned>(st.st_mode);
    // The bits that matter to the caller: the group rule reads the user database, which a start asking
    // whether its own file could have been written by others does not need when nobody may write it.
    const unsigned that_matter = asked == Reach::Write ? 2U : 6U;
    // Every entry of a file's access list but the owner's reaches only as far as its mask, the group's bits:
    // where those hold nothing that is asked, no entry gives anyone that, and the list is not read (the walks
    // ask this of every file). A folder's is read all the same: its default entries, and what the caller
    // narrows, are told by `extended`.
    const bool list_may_give = S_ISDIR(st.st_mode) || ((mode >> 3) & that_matter) != 0;
    std::optional<Extended> ext;
    if (list_may_give) {
        if (Acl acl(target.access_list()); acl) ext = TRY(extended_of(acl.get()));
        else if (!no_access_lists(errno)) return std::unexpected(os_error(errno));
    }
    // With named entries the group bits of the mode are the mask.
    const unsigned mask = ext ? (mode >> 3) & 7U : 7U;
    const unsigned group_bits = (ext ? ext->group_bits : (mode >> 3) & 7U) & mask;

    OthersAccess access;
    std::vector<std::string> writers;
    const Bits others = bits_of(mode & 7U);
    if (others.write) writers.push_back("other users");
    const bool group_alone = (group_bits & that_matter) == 0 || group_is_mine_alone(st.st_gid);
    const Bits group = group_alone ? Bits{false, false} : bits_of(group_bits);
    if (group.write) writers.push_back(group_members_text(st.st_gid));
    access.mode_write = others.write || group.write;
    access.read = others.read || group.read;
    if (ext) {
        const uid_t me = ::geteuid();
        for (const auto& named : ext->named) {
            const Bits bits = bits_of(named.bits & mask);
            if (!bits.read && !bits.write) continue;
            if (named.group ? ((named.bits & mask & that_matter) == 0 || group_is_mine_alone(named.id))
                            : named.id == me || named.id == 0)
                continue;
            NamedAccess entry;
            if (named.group) {
                entry.entry = "g:" + group_name(named.id).value_or(std::to_string(named.id));
                entry.who = group_members_text(named.id);
            } else {
                entry.entry = "u:" + account_name(named.id).value_or(std::to_string(named.id));
                entry.who = describe_user(named.id);
            }
            entry.write = bits.write;
            entry.read = bits.read;
            if (entry.write) writers.push_back(entry.who + " through the access list");
            access.read = access.read || entry.read;
            access.named.push_back(std::move(entry));
        }
    }
    access.write = !writers.empty();
    access.writers = either_of(writers);
    access.extended = ext.has_value();
    if (!access.extended && S_ISDIR(st.st_mode)) {
        const ssize_t size = target.default_size();
        if (size >= 0) access.extended = true;
        else if (errno != ENODATA && !no_access_lists(errno)) return std::unexpected(os_error(errno));
    }
    return access;
}

Status drop_extended(const Target& target) {
    struct stat st {};
    if (target.stat(st) != 0) return std::unexpected(os_error(errno));
    if (Acl acl(target.access_list()); acl) {
        const std::optional<Extended> ext = TRY(extended_of(acl.get()));
        if (ext) {
            // What the owning group could do stays, and no more: its entry's bits through the mask.
            const unsigned mode = static_cast<unsigned>(st.st_mode);
            const unsigned group_bits = ext->group_bits & (mode >> 3) & 7U;
            Acl minimal(::acl_from_mode(static_cast<mode_t>((mode & 0707U) | (group_bits << 3))));
            if (!minimal || target.set_access_list(minimal.get()) != 0) return std::unexpected(os_error(errno));
        }
    } else if (no_access_lists(errno)) {
        return {};
    } else {
        return std::unexpected(os_error(errno));
    }
    if (S_ISDIR(st.st_mode) && target.remove_default() != 0 && errno != ENODATA && !no_access_lists(errno))
        return std::unexpected(os_error(errno));
    return {};
}

}  // namespace

bool group_is_mine_alone(unsigned gid) {
    static std::map<gid_t, bool> known;
    const std::lock_guard hold(group_lock());
    auto [at, added] = known.try_emplace(static_cast<gid_t>(gid), false);
    if (added) at->second = look_at_group(static_cast<gid_t>(gid));
    return at->second;
}

std::string group_members_text(unsigned gid) {
    const auto name = group_name(static_cast<gid_t>(gid));
    const std::string group = name ? fmt::format("the group {}", *name) : fmt::format("the group with gid {}", gid);
    return fmt::format("{} members of {}", in_my_groups(static_cast<gid_t>(gid)) ? "other" : "the", group);
}

namespace {

// A handle opened with O_PATH (to look at an entry without opening what it is) reads and writes no attribute
// through itself; the kernel's name for it, which leads to the same file, does.
std::optional<std::string> handle_name(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_PATH) == 0) return std::nullopt;
    return fmt::format("/proc/self/fd/{}", fd);
}

}  // namespace

Result<OthersAccess> others_access(int fd, Reach asked) {
    if (const auto name = handle_name(fd)) return access_of({.path = name->c_str()}, asked);
    return access_of({.fd = fd}, asked);
}

Result<OthersAccess> others_access_at(const std::filesystem::path& path, Reach asked) {
    return access_of({.path = path.c_str()}, asked);
}

Status drop_extended_access(int fd) {
    if (const auto name = handle_name(fd)) return drop_extended({.path = name->c_str()});
    return drop_extended({.fd = fd});
}

Status drop_extended_access_at(const std::filesystem::path& path) { return drop_extended({.path = path.c_str()}); }

}  // namespace mv

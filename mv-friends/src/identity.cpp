#include "mv/friends/identity.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <system_error>

#include <fmt/format.h>

#include "code_error.hpp"
#include "mv/common/crypto.hpp"
#include "mv/common/files.hpp"
#include "mv/common/user_text.hpp"
#include "mv/platform/leftovers.hpp"

namespace mv::friends {

using detail::code_error;

namespace {

// A file cut loose is copied whole; an identity is 77 bytes, and the read limit is judged on far less.
constexpr std::size_t kCutLooseLimit = 1 << 20;
// A second name cut loose and a caller who waited for the lock meanwhile each look again; a third time
// would mean someone keeps adding names while this runs.
constexpr int kIdentityOpenAttempts = 3;

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::unexpected<Error> storage_error() { return std::unexpected(code_error(kSocialStorage)); }

void tell(const IdentityNotice& notice, const fs::path& path, std::string_view what) {
    if (notice) notice(fmt::format("friends: {} {}; the identity is not stored there", path.string(), what));
}

// Why the name could not be opened as the identity's file, for the log.
std::string what_stands_at(const fs::path& path, const Error& error) {
    std::error_code ec;
    switch (fs::symlink_status(path, ec).type()) {
        case fs::file_type::symlink: return "is a link";
        case fs::file_type::fifo: return "is a named pipe";
        case fs::file_type::directory: return "is a folder";
        case fs::file_type::regular: {
#ifndef _WIN32
            // Another user's file that is not open to this one.
            struct stat st {};
            if (::lstat(path.c_str(), &st) == 0 && st.st_uid != ::geteuid())
                return fmt::format("belongs to {}", describe_user(st.st_uid));
#endif
            return fmt::format("could not be opened ({})", error.display());
        }
        case fs::file_type::not_found:
        case fs::file_type::none: return fmt::format("could not be opened ({})", error.display());
        default: return "is not a regular file";
    }
}

// Someone else's file stays theirs to read whatever is written into it, and they may hold it locked for
// ever: what it is and whose, for the log; none when it is this user's.
std::optional<std::string> foreign_holder(const File& file) {
    const auto mine = file.is_mine();
    if (!mine) return fmt::format("could not be looked at ({})", mine.error().display());
    if (*mine) return std::nullopt;
#ifndef _WIN32
    struct stat st {};
    if (::fstat(file.fd(), &st) == 0) return fmt::format("belongs to {}", describe_user(st.st_uid));
#endif
    return std::string("belongs to another user");
}

// Whether `path` still names the file that is open: a caller who cut it loose while this one waited for
// the lock has given the name another file.
bool still_named(const File& file, const fs::path& path) {
#ifndef _WIN32
    struct stat opened {
    }, named{};
    return ::fstat(file.fd(), &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
#else
    (void)file;
    (void)path;
    return true;
#endif
}

// The player's own file under a second name too (a hard link they made): the identity's name gets a file of
// its own with the same bytes, written whole under one of the launcher's temporary names and renamed over.
// The other name keeps the old file, which is the player's as before.
Status cut_loose(File& file, const fs::path& path) {
    const std::string bytes = TRY(file.read_up_to(kCutLooseLimit + 1));
    if (bytes.size() > kCutLooseLimit) return fail("larger than {} bytes", kCutLooseLimit);
    // What an earlier call killed here left under a temporary name.
    platform::remove_interrupted_writes(path.parent_path(),
                                        [](std::string_view target) { return target == kIdentityFileName; });
    return write_file_atomic(path, bytes, 0600);
}

}  // namespace

Result<std::string> parse_identity(std::string_view bytes) {
    auto doc = parse_json(bytes);
    if (!doc || !doc->is_object()) return std::unexpected(code_error(kSocialIdentityInvalid));
    const auto it = doc->find("secret");
    if (it == doc->end() || !it->is_string()) return std::unexpected(code_error(kSocialIdentityInvalid));
    std::string secret = it->get<std::string>();
    if (secret.size() != 64) return std::unexpected(code_error(kSocialIdentityInvalid));
    for (char c : secret)
        if (!is_hex_digit(c)) return std::unexpected(code_error(kSocialIdentityInvalid));
    return secret;
}

Result<std::string> load_or_create_identity(const fs::path& folder, const IdentityNotice& notice) {
    if (!create_dirs(folder)) return storage_error();
    const fs::path path = folder / kIdentityFileName;

    for (int attempt = 0; attempt < kIdentityOpenAttempts; ++attempt) {
        // Only this user may read the secret; the file is created once and never truncated. A link planted at
        // the name would carry the secret out of the folder, a named pipe would hold the call for ever.
        auto file = open_in_place(path, Access::ReadWrite, 0600);
        if (!file) {
            tell(notice, path, what_stands_at(path, file.error()));
            return storage_error();
        }
        // Refused before the lock is waited for; a file left readable by others, with data in it or not, is
        // narrowed before it is read or written.
        if (auto foreign = foreign_holder(*file)) {
            tell(notice, path, *foreign);
            return storage_error();
        }
        if (auto narrowed = file->set_mode(0600); !narrowed) {
            tell(notice, path, fmt::format("could not be made private ({})", narrowed.error().display()));
            return storage_error();
        }
        if (!file->lock()) return storage_error();
        if (!still_named(*file, path)) continue;

        const auto names = file->link_count();
        if (!names) return storage_error();
        if (*names > 1) {
            if (auto cut = cut_loose(*file, path); !cut) {
                tell(notice, path,
                     fmt::format("has a second name (a hard link) and could not be given a file of its own ({})",
                                 cut.error().display()));
                return storage_error();
            }
            if (notice)
                notice(
                    fmt::format("friends: {} had a second name (a hard link); it now has a file of its own with the "
                                "same bytes, and the other name keeps the old file",
                                path.string()));
            continue;
        }

        const auto bytes = file->read_up_to(kIdentityReadLimit);
        if (!bytes) return storage_error();
        if (!bytes->empty()) return parse_identity(*bytes);

        std::string secret = hex_encode(random_bytes(32));
        const std::string document = to_compact_json(Json{{"secret", secret}});
        if (!file->write_all(document) || !file->sync()) return storage_error();
        return secret;
    }
    tell(notice, path, "kept changing while it was opened");
    return storage_error();
}

}  // namespace mv::friends

#include "mv/game/release_program.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "mv/common/crypto.hpp"
#include "mv/common/files.hpp"
#include "mv/common/json.hpp"
#include "mv/common/others_access.hpp"
#include "mv/home/content_trust.hpp"
#include "mv/home/layout.hpp"

namespace mv::game {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kCheckedRecordLimit = 4096;

// The file as it stands: what any write, truncation or change of mode moves on (the change time), with what
// tells one file from another.
struct Stamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::uint64_t changed = 0;  // nanoseconds since the epoch
    bool operator==(const Stamp&) const = default;
};

#ifndef _WIN32
std::optional<Stamp> stamp_of(const File& file) {
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_ctim.tv_sec < 0) return std::nullopt;
    return Stamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                 static_cast<std::uint64_t>(st.st_size),
                 static_cast<std::uint64_t>(st.st_ctim.tv_sec) * 1'000'000'000u +
                     static_cast<std::uint64_t>(st.st_ctim.tv_nsec)};
}

// The record's stamp and digest, where the record is the player's alone; what another user could write there
// would vouch for their program.
std::optional<std::pair<Stamp, std::string>> read_checked(const fs::path& data_dir) {
    auto file = open_for_reading(data_dir / home::kCheckedProgramName, Links::Refuse);
    if (!file) return std::nullopt;
    const auto mine = file->is_mine();
    const auto access = others_access(file->fd(), Reach::Write);
    if (!mine || !*mine || !access || access->write) return std::nullopt;
    const auto text = read_file(*file, kCheckedRecordLimit);
    if (!text) return std::nullopt;
    const auto json = parse_json(*text);
    if (!json || !json->is_object()) return std::nullopt;
    auto number = [&](const char* key) -> std::optional<std::uint64_t> {
        const auto it = json->find(key);
        if (it == json->end()) return std::nullopt;
        const auto value = json_u64(*it);
        return value ? std::optional(*value) : std::nullopt;
    };
    const auto sha = json->find("sha256");
    const auto device = number("device"), inode = number("inode"), size = number("size"), changed = number("changed");
    if (sha == json->end() || !sha->is_string() || !device || !inode || !size || !changed) return std::nullopt;
    return std::pair{Stamp{*device, *inode, *size, *changed}, sha->get<std::string>()};
}

void note_checked(const fs::path& data_dir, const File& file, std::string_view sha256) {
    const auto stamp = stamp_of(file);
    if (!stamp || data_dir.empty()) return;
    if (const auto noted = read_checked(data_dir); noted && noted->first == *stamp && noted->second == sha256) return;
    const Json record{{"device", stamp->device},
                      {"inode", stamp->inode},
                      {"size", stamp->size},
                      {"changed", stamp->changed},
                      {"sha256", std::string(sha256)}};
    // A record that cannot be written costs the next check a digest, nothing more.
    (void)write_file_atomic(data_dir / home::kCheckedProgramName, to_pretty_json(record), 0600);
}
#endif

}  // namespace

std::optional<std::string> others_could_write_program(const File& file) {
#ifdef _WIN32
    (void)file;
    return std::nullopt;
#else
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0) return fmt::format("it could not be looked at ({})", os_error(errno).display());
    // Root may write anything anyway: a read-only install of root's is as good as the player's own.
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return std::string("it is not a file of yours, so another process may write it while it is checked");
    if (st.st_nlink != 1)
        return std::string("it has a second name, through which another process may write it while it is checked");
    const auto access = others_access(file.fd(), Reach::Write);
    if (!access) return fmt::format("who else may write it could not be told ({})", access.error().display());
    if (access->write)
        return fmt::format("{} could write it", access->writers.empty() ? "other users" : access->writers);
    return std::nullopt;
#endif
}

std::optional<std::string> differs_from_entry(File& file, const release::FileEntry& entry, const fs::path& data_dir) {
    Digest digest(Digest::Kind::Sha256);
    std::string buffer(1 << 20, '\0');
    std::uint64_t read = 0;
    while (read <= entry.size) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), entry.size + 1 - read));
        auto n = file.read_some(buffer.data(), want);
        if (!n) return fmt::format("it could not be read ({})", n.error().display());
        if (*n == 0) break;
        digest.update(std::string_view(buffer.data(), *n));
        read += *n;
    }
    if (read != entry.size || hex_encode(digest.finish()) != entry.sha256)
        return std::string("its content is not the release's that the installed record names");
#ifndef _WIN32
    note_checked(data_dir, file, entry.sha256);
#else
    (void)data_dir;
#endif
    return std::nullopt;
}

bool release_program_whole(const fs::path& path, const release::FileEntry& entry, const fs::path& data_dir) {
    auto file = open_for_reading(path, Links::Refuse);
    if (!file || !is_plain_file(path, Links::Refuse)) return false;
    if (home::foreign_content(*file, home::FilePlace::LauncherFolders) || others_could_write_program(*file))
        return false;
#ifndef _WIN32
    const auto stamp = stamp_of(*file);
    if (!stamp || stamp->size != entry.size) return false;
    if (const auto noted = read_checked(data_dir); noted && noted->first == *stamp && noted->second == entry.sha256)
        return true;
#endif
    return !differs_from_entry(*file, entry, data_dir);
}

const release::FileEntry* program_entry(const release::Manifest& manifest) {
    const auto found = std::ranges::find_if(manifest.files, [](const release::FileEntry& entry) {
        return fs::path(entry.path).lexically_normal() == fs::path(release::kGameExe);
    });
    return found == manifest.files.end() ? nullptr : &*found;
}

}  // namespace mv::game

#include "mv/game/release_program.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "mv/common/files.hpp"
#include "mv/common/json.hpp"
#include "mv/common/others_access.hpp"
#include "mv/home/content_trust.hpp"
#include "mv/home/layout.hpp"
#include "mv/platform/leftovers.hpp"
#include "mv/platform/program_trust.hpp"

namespace mv::game {

namespace fs = std::filesystem;

namespace {

// A release of a few thousand files and the version's jar, with room to spare; the oldest go first.
constexpr std::size_t kCheckedKept = 8192;
constexpr std::uint64_t kCheckedRecordLimit = 4u << 20;

#ifndef _WIN32
std::optional<FileStamp> stamp_of(const struct stat& st) {
    if (!S_ISREG(st.st_mode) || st.st_ctim.tv_sec < 0) return std::nullopt;
    return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                     static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::uint64_t>(st.st_ctim.tv_sec) * 1'000'000'000u +
                         static_cast<std::uint64_t>(st.st_ctim.tv_nsec)};
}
#endif

std::string digest_key(const LoadedContent& content) {
    return fmt::format("{}:{}", content.kind == Digest::Kind::Sha1 ? "sha1" : "sha256", content.digest);
}

// The record's entries, where the record is the player's alone. An older record (one program, no list) holds
// none.
Json read_checked(const fs::path& data_dir) {
    Json none = Json::array();
    if (data_dir.empty()) return none;
    auto file = open_for_reading(data_dir / home::kCheckedProgramName, Links::Refuse);
    if (!file) return none;
    const auto mine = file->is_mine();
    const auto access = others_access(file->fd(), Reach::Write);
    if (!mine || !*mine || !access || access->write) return none;
    const auto text = read_file(*file, kCheckedRecordLimit);
    if (!text) return none;
    auto json = parse_json(*text);
    if (!json || !json->is_object()) return none;
    const auto files = json->find("files");
    if (files == json->end() || !files->is_array()) return none;
    return std::move(*files);
}

std::optional<FileStamp> stamp_in(const Json& entry) {
    if (!entry.is_object()) return std::nullopt;
    auto number = [&](const char* key) -> std::optional<std::uint64_t> {
        const auto it = entry.find(key);
        if (it == entry.end()) return std::nullopt;
        const auto value = json_u64(*it);
        return value ? std::optional(*value) : std::nullopt;
    };
    const auto device = number("device"), inode = number("inode"), size = number("size"), changed = number("changed");
    if (!device || !inode || !size || !changed) return std::nullopt;
    return FileStamp{*device, *inode, *size, *changed};
}

#ifndef _WIN32
// Whether the file lies where a lease cannot tell every writer: a network file system's other clients, or the
// backing file of a FUSE file system (bindfs) that another user holds open, take no part in it.
bool lease_answers_for(const File& file) {
    struct statfs fs_info {};
    if (::fstatfs(file.fd(), &fs_info) != 0) return false;
    constexpr std::array kUntold = {0x65735546L /* FUSE */, 0x6969L /* NFS */, 0xFF534D42L /* CIFS */,
                                    0xFE534D42L /* SMB2 */, 0x01021997L /* 9P */};
    return std::ranges::find(kUntold, static_cast<long>(fs_info.f_type)) == kUntold.end();
}

// Whether the player could have the kernel execute the file, as its mode gives it.
bool executable_by_player(const struct stat& st) {
    const uid_t me = ::geteuid();
    if (me == 0) return (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
    if (st.st_uid == me) return (st.st_mode & S_IXUSR) != 0;
    if (st.st_gid == ::getegid()) return (st.st_mode & S_IXGRP) != 0;
    return (st.st_mode & S_IXOTH) != 0;
}
#endif

// One streamed digest of the file from its first byte, never more than one byte past the size.
std::optional<std::string> digest_differs(File& file, const LoadedContent& content) {
    Digest digest(content.kind);
    std::string buffer(1 << 20, '\0');
    std::uint64_t read = 0;
    while (read <= content.size) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), content.size + 1 - read));
#ifndef _WIN32
        const ssize_t n = ::pread(file.fd(), buffer.data(), want, static_cast<off_t>(read));
        if (n < 0) return fmt::format("it could not be read ({})", os_error(errno).display());
        const auto got = static_cast<std::size_t>(n);
#else
        auto n = file.read_some(buffer.data(), want);
        if (!n) return fmt::format("it could not be read ({})", n.error().display());
        const std::size_t got = *n;
#endif
        if (got == 0) break;
        digest.update(std::string_view(buffer.data(), got));
        read += got;
    }
    if (read != content.size || hex_encode(digest.finish()) != content.digest)
        return fmt::format("its content is not {}", content.whose);
    return std::nullopt;
}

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
    const auto access = others_access(file.fd(), Reach::Write);
    if (!access) return fmt::format("who else may write it could not be told ({})", access.error().display());
    if (access->write)
        return fmt::format("{} could write it", access->writers.empty() ? "other users" : access->writers);
    return std::nullopt;
#endif
}

CheckedFiles::CheckedFiles(fs::path data_dir) : data_dir_(std::move(data_dir)), files_(read_checked(data_dir_)) {}

bool CheckedFiles::whole(const FileStamp& stamp, const std::string& digest) const {
    return std::ranges::any_of(files_, [&](const Json& entry) {
        const auto noted = stamp_in(entry);
        const auto it = entry.is_object() ? entry.find("digest") : entry.end();
        return noted && *noted == stamp && it != entry.end() && it->is_string() && *it == digest;
    });
}

void CheckedFiles::note(const FileStamp& stamp, const std::string& digest) {
    if (data_dir_.empty() || whole(stamp, digest)) return;
    // One entry a file: what stood at its device and inode before is another file now, or the same changed.
    Json kept = Json::array();
    for (auto& entry : files_) {
        const auto noted = stamp_in(entry);
        if (noted && (noted->device != stamp.device || noted->inode != stamp.inode)) kept.push_back(std::move(entry));
    }
    files_ = std::move(kept);
    files_.push_back(Json{{"device", stamp.device},
                          {"inode", stamp.inode},
                          {"size", stamp.size},
                          {"changed", stamp.changed},
                          {"digest", digest}});
    if (files_.size() > kCheckedKept) files_.erase(files_.begin(), files_.end() - kCheckedKept);
    changed_ = true;
}

void CheckedFiles::save() {
    if (!changed_) return;
    changed_ = false;
    // A write killed half-way left its temporary: it goes with the next write.
    platform::remove_files_of_ended_writers(
        data_dir_, [](std::string_view name) { return atomic_write_temp_owner(home::kCheckedProgramName, name); });
    // A record that cannot be written costs the next check a digest, nothing more.
    (void)write_file_atomic(data_dir_ / home::kCheckedProgramName, to_pretty_json(Json{{"files", files_}}), 0600);
}

std::optional<LoadRefusal> check_loaded_file(File& file, const LoadedContent& content, CheckedFiles& checked) {
    using K = LoadRefusal::Kind;
    if (auto why = others_could_write_program(file)) return LoadRefusal{K::OthersWrite, std::move(*why)};
#ifndef _WIN32
    // Nobody else may open it for writing now; one who opened it before may still hold it, and what they write
    // after the digest's last read would be what is used. Asked first, so that the digest is of the last bytes.
    const auto held = platform::open_for_writing_elsewhere(file);
    if (held && *held) return LoadRefusal{K::Held, "it is open for writing in another process"};
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0)
        return LoadRefusal{K::Unreadable, fmt::format("it could not be looked at ({})", os_error(errno).display())};
    const auto stamp = stamp_of(st);
    if (!stamp || stamp->size != content.size)
        return LoadRefusal{K::Differs, fmt::format("its content is not {}", content.whose)};
    // Where the holder cannot be asked (root's, which only root could write, aside), or the answer does not
    // cover every writer, a digest holds for now only, and is not noted.
    const bool told = (held.has_value() || st.st_uid == 0) && lease_answers_for(file);
    const std::string key = digest_key(content);
    if (told && checked.whole(*stamp, key)) return std::nullopt;
    if (auto differs = digest_differs(file, content)) return LoadRefusal{K::Differs, std::move(*differs)};
    if (told) checked.note(*stamp, key);
#else
    (void)checked;
    if (auto differs = digest_differs(file, content)) return LoadRefusal{K::Differs, std::move(*differs)};
#endif
    return std::nullopt;
}

std::optional<LoadRefusal> check_release_program(File& file, const release::FileEntry& entry, CheckedFiles& checked) {
#ifndef _WIN32
    struct stat st {};
    if (::fstat(file.fd(), &st) == 0 && !executable_by_player(st))
        return LoadRefusal{LoadRefusal::Kind::NotExecutable,
                           fmt::format("it has lost the permission to be run that the release gives it (mode {:04o})",
                                       st.st_mode & 07777)};
#endif
    return check_loaded_file(file, {entry.size, Digest::Kind::Sha256, entry.sha256}, checked);
}

std::optional<std::string> release_files_refusal(const fs::path& game, const std::vector<release::FileEntry>& files,
                                                 CheckedFiles& checked) {
    for (const auto& entry : files) {
        const fs::path inside = fs::path(entry.path).lexically_normal();
        if (inside == fs::path(release::kGameExe)) continue;
        const fs::path path = game / inside;
        auto file = open_for_reading(path, Links::Refuse);
        if (!file) {
            const bool gone = file.error().detail() == ENOENT;
            return fmt::format(
                "the game's file {} {}", path.string(),
                gone ? std::string("is missing") : fmt::format("could not be opened ({})", file.error().display()));
        }
        if (auto refusal = check_loaded_file(*file, {entry.size, Digest::Kind::Sha256, entry.sha256}, checked))
            return fmt::format("the game's file {}: {}", path.string(), refusal->why);
    }
    return std::nullopt;
}

bool release_file_whole(const fs::path& path, const release::FileEntry& entry, CheckedFiles& checked) {
    auto file = open_for_reading(path, Links::Refuse);
    if (!file || !is_plain_file(path, Links::Refuse)) return false;
    if (home::foreign_content(*file, home::FilePlace::LauncherFolders)) return false;
    if (fs::path(entry.path).lexically_normal() == fs::path(release::kGameExe))
        return !check_release_program(*file, entry, checked);
    return !check_loaded_file(*file, {entry.size, Digest::Kind::Sha256, entry.sha256}, checked);
}

const release::FileEntry* program_entry(const release::Manifest& manifest) {
    const auto found = std::ranges::find_if(manifest.files, [](const release::FileEntry& entry) {
        return fs::path(entry.path).lexically_normal() == fs::path(release::kGameExe);
    });
    return found == manifest.files.end() ? nullptr : &*found;
}

}  // namespace mv::game

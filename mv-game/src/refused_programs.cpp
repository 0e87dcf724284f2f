/*
 * Keeps a per-user JSON record of refused program files, keyed by file identity (device, inode,
 * birth time) rather than by path, with the causes of refusal. note_refused_program reads the
 * record, merges new causes into a matching entry or appends one, keeps only the newest
 * kRefusedKept entries, and rewrites the file atomically with mode 0600. was_refused looks up the
 * causes noted for a file. The record is used only when it belongs to the player and no other user
 * can write it. On Windows both functions do nothing.
 */
#include "mv/game/refused_programs.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "mv/common/files.hpp"
#include "mv/common/json.hpp"
#include "mv/common/others_access.hpp"
#include "mv/home/layout.hpp"

namespace mv::game {

namespace fs = std::filesystem;

namespace {

// Enough for every program a player points the launcher at; the oldest go first.
constexpr std::size_t kRefusedKept = 64;
// Passed as the size limit to read_file for the record (1 << 20 bytes); when that read fails, the
// record counts as empty.
constexpr std::uint64_t kRefusedRecordLimit = 1 << 20;

// Identifies a file apart from its path. born tells apart a new file that reuses a freed inode
// number, where the file system reports birth time.
struct ProgramIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // Nanoseconds since the epoch; 0 where the file system keeps no birth time.
    std::uint64_t born = 0;
    bool operator==(const ProgramIdentity&) const = default;
};

#ifndef _WIN32
std::optional<ProgramIdentity> program_identity(const File& file) {
    struct statx stx {};
    // An empty path with AT_EMPTY_PATH queries the open descriptor itself, so a path changed since
    // opening cannot alter the answer.
    if (::statx(file.fd(), "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &stx) != 0) return std::nullopt;
    // The major number goes in the high 32 bits and the minor in the low 32: major 8, minor 1
    // gives 0x800000001.
    ProgramIdentity id{(static_cast<std::uint64_t>(stx.stx_dev_major) << 32) | stx.stx_dev_minor, stx.stx_ino, 0};
    // Birth time is used only when the kernel reports it and it is not before the epoch; otherwise
    // born stays 0 and matches only entries that also hold 0.
    if ((stx.stx_mask & STATX_BTIME) != 0 && stx.stx_btime.tv_sec >= 0)
        id.born = static_cast<std::uint64_t>(stx.stx_btime.tv_sec) * 1'000'000'000u + stx.stx_btime.tv_nsec;
    return id;
}

ProgramIdentity noted_identity(const Json& entry) {
    // A missing or non-u64 field reads as 0 instead of failing the entry.
    auto number = [&](const char* key) -> std::uint64_t {
        const auto it = entry.find(key);
        if (it == entry.end()) return 0;
        return json_u64(*it).value_or(0);
    };
    return {number("device"), number("inode"), number("born")};
}

RefusedFor noted_cause(const Json& entry) {
    const auto flag = [&](const char* key) {
        const auto it = entry.find(key);
        // A flag is set only when the key is present and holds boolean true; any other value reads
        // as false.
        return it != entry.end() && it->is_boolean() && it->get<bool>();
    };
    return {flag("others_write"), flag("held")};
}

// The record's entries, or none where it is missing, unreadable, or not the player's alone.
Json read_refused_record(const fs::path& data_dir) {
    Json none = Json::array();
    auto file = open_for_reading(data_dir / home::kRefusedProgramsName, Links::Refuse);
    if (!file) return none;
    auto mine = file->is_mine();
    auto access = others_access(file->fd(), Reach::Write);
    // If ownership or others' write access cannot be determined, or another user can write the
    // file, the record is treated as empty.
    if (!mine || !*mine || !access || access->write) return none;
    auto text = read_file(*file, kRefusedRecordLimit);
    if (!text) return none;
    auto json = parse_json(*text);
    if (!json || !json->is_object()) return none;
    const auto programs = json->find("programs");
    if (programs == json->end() || !programs->is_array()) return none;
    return *programs;
}
#endif

}  // namespace

std::string RefusedFor::text() const {
    if (others_write && held) return "because other users could write it and another process held it open for writing";
    if (others_write) return "because other users could write it";
    if (held) return "because another process held it open for writing";
    // Reached when neither flag is set; the text then names both possible causes.
    return "because other users could write it or another process held it open for writing";
}

Status note_refused_program(const fs::path& data_dir, const File& file, const fs::path& name, RefusedFor cause) {
#ifdef _WIN32
    (void)data_dir, (void)file, (void)name, (void)cause;
    return {};
#else
    const auto id = program_identity(file);
    // If the file's identity cannot be read, nothing is noted and the call still succeeds.
    if (!id) return {};
    Json programs = read_refused_record(data_dir);
    for (auto& entry : programs) {
        if (!entry.is_object() || noted_identity(entry) != *id) continue;
        const RefusedFor noted = noted_cause(entry);
        // Nothing is written when the noted causes already include every new one. Noted
        // {others_write true, held false} with new {false, true} goes on to merge, and both become
        // true.
        if ((noted.others_write || !cause.others_write) && (noted.held || !cause.held)) return {};
        entry["others_write"] = noted.others_write || cause.others_write;
        entry["held"] = noted.held || cause.held;
        // Only the first entry with a matching identity is updated, and the file is rewritten
        // right away.
        return write_file_atomic(data_dir / home::kRefusedProgramsName, to_pretty_json(Json{{"programs", programs}}),
                                 0600);
    }
    programs.push_back(Json{{"path", name.string()},
                            {"device", id->device},
                            {"inode", id->inode},
                            {"born", id->born},
                            {"others_write", cause.others_write},
                            {"held", cause.held}});
    // Entries are dropped from the front, so the oldest go first: with 65 entries, the first one
    // is removed.
    if (programs.size() > kRefusedKept) programs.erase(programs.begin(), programs.end() - kRefusedKept);
    return write_file_atomic(data_dir / home::kRefusedProgramsName, to_pretty_json(Json{{"programs", programs}}), 0600);
#endif
}

std::optional<RefusedFor> was_refused(const fs::path& data_dir, const File& file) {
#ifdef _WIN32
    (void)data_dir, (void)file;
    return std::nullopt;
#else
    // The lookup uses the same identity, so a program renamed on the same file system still
    // matches, while a replacement file with a new inode does not.
    const auto id = program_identity(file);
    if (!id) return std::nullopt;
    const Json programs = read_refused_record(data_dir);
    for (const auto& entry : programs)
        if (entry.is_object() && noted_identity(entry) == *id) return noted_cause(entry);
    return std::nullopt;
#endif
}

}  // namespace mv::game

#pragma once
// Unpacking a release archive (tar in Zstandard) and checking it against its manifest in one pass.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "mv/common/error.hpp"
#include "mv/release/byte_reader.hpp"
#include "mv/release/manifest.hpp"

namespace mv::release {

struct ArchiveProgress {
    std::uint64_t files_done = 0;
    std::uint64_t files_total = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
};

using ArchiveProgressFn = std::function<void(const ArchiveProgress&)>;

// Takes the archive file over (read from its start, closed on every path). Only regular files with safe
// relative paths listed in the manifest, each once, with the listed size and SHA-256, and every listed
// file present. Nothing is deleted: on failure what was written stays for the caller to discard.
Status verify_archive(UniqueFd archive, const Manifest& manifest, const std::filesystem::path& destination,
                      const ArchiveProgressFn& progress);

// The check's working tables, keyed by exact path bytes.
using PathTable = std::unordered_map<std::string, const FileEntry*>;
using PathSet = std::unordered_set<std::string>;

// Stores the entry under the path; answers what the path held before.
const FileEntry* insert_path_entry(PathTable& table, std::string_view path, const FileEntry& entry);
// The next entry from `position` on, in list order, whose path is not in `unpacked`.
const FileEntry* next_missing_manifest_file(std::span<const FileEntry>::iterator& position,
                                            std::span<const FileEntry>::iterator end, const PathSet& unpacked);
// "zapis {}" around a failure to create the file at `path`.
Result<UniqueFd> add_write_context(Result<UniqueFd> created, const std::filesystem::path& path);

bool is_valid_utf8(std::string_view text);

}  // namespace mv::release

/*
 * Helpers that verify_archive relies on to build its path table, find a manifest file the archive
 * lacked, label file-creation failures, and refuse archive paths that are not strict UTF-8.
 */
#include "mv/release/archive.hpp"

namespace mv::release {

// try_emplace leaves an occupied slot untouched, so for a repeated path the slot is overwritten
// through exchange, which hands back the earlier pointer; a new path returns null.
const FileEntry* insert_path_entry(PathTable& table, std::string_view path, const FileEntry& entry) {
    auto [it, inserted] = table.try_emplace(std::string(path), &entry);
    if (inserted) return nullptr;
    return std::exchange(it->second, &entry);
}

// The position is moved past each entry it inspects, so a later call resumes the scan; null means
// no listed file is missing.
const FileEntry* next_missing_manifest_file(std::span<const FileEntry>::iterator& position,
                                            std::span<const FileEntry>::iterator end, const PathSet& unpacked) {
    while (position != end) {
        const FileEntry& entry = *position++;
        if (!unpacked.contains(entry.path)) return &entry;
    }
    return nullptr;
}

Result<UniqueFd> add_write_context(Result<UniqueFd> created, const std::filesystem::path& path) {
    if (created) return created;
    return std::unexpected(std::move(created).error().context("zapis {}", path.string()));
}

bool is_valid_utf8(std::string_view text) {
    auto s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size(), i = 0;
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint32_t cp, min;
        // The lead byte sets length and minimum; e.g. C0 80 decodes to 0, below 0x80, and is
        // refused as overlong.
        if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F, min = 0x80;
        else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F, min = 0x800;
        else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07, min = 0x10000;
        else return false;
        // A sequence cut off by the end of the text is refused before any continuation byte is
        // read.
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = cp << 6 | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

}  // namespace mv::release

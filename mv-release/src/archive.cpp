#include "mv/release/archive.hpp"

#include <cerrno>
#include <vector>

#include "mv/common/crypto.hpp"
#include "mv/common/files.hpp"
#include "mv/common/sys_io.hpp"
#include "mv/release/tar_reader.hpp"
#include "mv/release/zstd_reader.hpp"

namespace mv::release {

namespace {

constexpr std::size_t kCopyBufferSize = 256 * 1024;

// Files marked executable for their owner in the archive stay executable, so an installed client can start.
unsigned file_mode(const TarEntry& entry) { return (entry.mode & 0100) ? 0755 : 0644; }

// Staging belongs to the launcher: whatever stands at a staged file's name is a leftover and is replaced,
// never followed.
Result<UniqueFd> create_file(const std::filesystem::path& path, unsigned mode) {
    File file = TRY(create_fresh(path, mode));
    // The process's mask would narrow the archive's mode; the archive's mode applies as it is.
    TRY(file.set_mode(mode));
    return UniqueFd(file.release());
}

// Whole chunks go to the kernel in one call each, not in small pieces.
Status write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const auto n = sys::write(fd, data, size);
        if (n < 0) return std::unexpected(os_error(errno));
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

Status verify_archive(UniqueFd archive, const Manifest& manifest, const std::filesystem::path& destination,
                      const ArchiveProgressFn& progress) {
    PathTable table;
    table.reserve(manifest.files.size());
    ArchiveProgress counts{0, manifest.files.size(), 0, 0};
    for (const auto& entry : manifest.files) {
        insert_path_entry(table, entry.path, entry);
        counts.bytes_total += entry.size;
    }
    PathSet unpacked;
    unpacked.reserve(manifest.files.size());
    auto report = [&] {
        if (progress) progress(counts);
    };

    auto reader = TRY(open_zstd_reader(std::move(archive)));
    TarReader tar(*reader);
    std::vector<char> buffer(kCopyBufferSize);

    for (;;) {
        auto next = TRY(tar.next());
        if (!next) break;
        const TarEntry& entry = *next;
        if (!entry.is_regular()) return fail("the archive contains an entry that is not a regular file");
        if (!is_valid_utf8(entry.path)) return fail("a path in the archive is not UTF-8");
        if (!is_safe_relative_path(entry.path)) return fail("unsafe path in the archive: {}", entry.path);
        auto found = table.find(entry.path);
        if (found == table.end()) return fail("file in the archive that is not in the manifest: {}", entry.path);
        const FileEntry& listed = *found->second;
        if (!unpacked.insert(entry.path).second) return fail("file appears twice in the archive: {}", entry.path);
        if (entry.size != listed.size) return fail("wrong size for file {}", entry.path);

        std::filesystem::path target = destination / entry.path;
        TRY(create_dirs(target.parent_path()));
        UniqueFd out = TRY(add_write_context(create_file(target, file_mode(entry)), target));

        Digest digest(Digest::Kind::Sha256);
        std::uint64_t left = listed.size;
        while (left > 0) {
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left));
            std::size_t n = TRY(tar.read(std::span<char>(buffer.data(), want)));
            if (n == 0) return fail("archiwum urwane w pliku {}", entry.path);
            digest.update(std::string_view(buffer.data(), n));
            TRY(write_all(out.get(), buffer.data(), n));
            left -= n;
            counts.bytes_done += n;
            report();
        }
        TRY(out.close());
        if (hex_encode(digest.finish()) != listed.sha256) return fail("wrong SHA-256 for file {}", entry.path);
        ++counts.files_done;
        report();
    }
    // The tar stream ended; the compressed input must end with it, whole and with good checksums.
    TRY(reader->finish());

    if (unpacked.size() == manifest.files.size()) return {};
    std::span<const FileEntry> files(manifest.files);
    auto position = files.begin();
    const FileEntry* missing = next_missing_manifest_file(position, files.end(), unpacked);
    return fail("w archiwum brakuje pliku {}", missing ? missing->path : std::string());
}

}  // namespace mv::release

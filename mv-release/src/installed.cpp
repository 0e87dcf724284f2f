#include "mv/release/installed.hpp"


#include <algorithm>
#include <cerrno>
#include <vector>

#include "mv/common/files.hpp"
#include "mv/common/sys_io.hpp"
#include "mv/release/byte_reader.hpp"

namespace mv::release {

namespace fs = std::filesystem;

namespace {

// A signature file is 64 bytes; anything much longer is not one and need not be read whole.
constexpr std::uint64_t kSignatureReadLimit = 4096;

Status write_whole(const fs::path& path, std::string_view bytes) {
    int fd = sys::open_file(path, sys::kWrite | sys::kCreate | sys::kTruncate);
    if (fd < 0) return std::unexpected(os_error(errno));
    UniqueFd owner(fd);
    while (!bytes.empty()) {
        const auto n = sys::write(fd, bytes.data(), bytes.size());
        if (n < 0) return std::unexpected(os_error(errno));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // On disk before the rename makes it the record, so a crash never leaves an empty record behind.
    if (sys::sync(fd) != 0) return std::unexpected(os_error(errno));
    return owner.close();
}

// "<name>.old-<digits>": what an installation moved aside.
bool is_leftover_name(std::string_view name) {
    auto pos = name.rfind(".old-");
    if (pos == std::string_view::npos) return false;
    std::string_view digits = name.substr(pos + 5);
    return !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Depth first; folders that cannot be listed are skipped, symbolic links never followed. The list is taken
// whole before anything is removed, so removal never disturbs a walk in progress.
void collect_leftovers(const fs::path& root, const fs::path& rel, std::vector<fs::path>& out) {
    std::error_code ec;
    fs::directory_iterator it(root / rel, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        auto status = it->symlink_status(type_ec);
        if (type_ec) continue;
        fs::path child = rel / it->path().filename();
        if (fs::is_directory(status)) collect_leftovers(root, child, out);
        else if (fs::is_regular_file(status) && is_leftover_name(it->path().filename().string())) out.push_back(child);
    }
}

}  // namespace

std::optional<InstalledManifest> read_installed_manifest(const fs::path& game_folder, const ReleaseKey& key) {
    auto raw = read_file(game_folder / kInstalledManifestName, kManifestLimit);
    if (!raw) return std::nullopt;
    auto signature = read_file(game_folder / kInstalledSignatureName, kSignatureReadLimit);
    if (!signature) return std::nullopt;
    auto manifest = parse_manifest(*raw, *signature, key, kGameExe);
    if (!manifest) return std::nullopt;
    return InstalledManifest{std::move(*manifest), std::move(*raw)};
}

Status write_installed_manifest(const fs::path& game_folder, std::string_view manifest_bytes,
                                std::string_view signature_bytes) {
    TRY(write_file_atomically(game_folder / kInstalledSignatureName, signature_bytes));
    TRY(write_file_atomically(game_folder / kInstalledManifestName, manifest_bytes));
    return {};
}

Status write_file_atomically(const fs::path& path, std::string_view bytes) {
    fs::path temp = path;
    temp.replace_extension("tmp");
    if (auto written = write_whole(temp, bytes); !written)
        return std::unexpected(std::move(written).error().context("writing {}", temp.string()));
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) return std::unexpected(os_error(ec).context("writing {}", path.string()));
    return {};
}

void remove_old_leftovers(const fs::path& root) {
    std::vector<fs::path> leftovers;  // relative to root
    collect_leftovers(root, fs::path(), leftovers);
    for (const auto& rel : leftovers) {
        std::error_code ec;
        if (!fs::remove(root / rel, ec) || ec) continue;
        // The folders the file leaves empty go too, bottom up, never root itself.
        for (fs::path dir = rel.parent_path(); !dir.empty(); dir = dir.parent_path()) {
            std::error_code dir_ec;
            if (!fs::remove(root / dir, dir_ec) || dir_ec) break;  // not empty, or not removable
        }
    }
}

std::optional<InstalledInfo> read_installed_version(const fs::path& game_folder, const ReleaseKey& key) {
    auto installed = read_installed_manifest(game_folder, key);
    if (!installed) return std::nullopt;
    return InstalledInfo{installed->manifest.version, installed->manifest.build};
}

}  // namespace mv::release

#include "mv/release/installed.hpp"

#include <algorithm>
#include <vector>

#include "mv/common/files.hpp"
#include "mv/release/byte_reader.hpp"

namespace mv::release {

namespace fs = std::filesystem;

namespace {

// A signature file is 64 bytes; anything much longer is not one and need not be read whole.
constexpr std::uint64_t kSignatureReadLimit = 4096;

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

std::optional<InstalledManifest> read_pair(const fs::path& manifest_path, const fs::path& signature_path,
                                           const ReleaseKey& key) {
    auto raw = read_file(manifest_path, kManifestLimit);
    if (!raw) return std::nullopt;
    auto signature = read_file(signature_path, kSignatureReadLimit);
    if (!signature) return std::nullopt;
    auto manifest = parse_manifest(*raw, *signature, key, kGameExe);
    if (!manifest) return std::nullopt;
    return InstalledManifest{std::move(*manifest), std::move(*raw)};
}

fs::path temp_path(fs::path path) { return path.replace_extension("tmp"); }

Status write_temp(const fs::path& path, std::string_view bytes) {
    if (auto written = write_temporary_file(temp_path(path), bytes); !written)
        return std::unexpected(std::move(written).error().context("writing {}", temp_path(path).string()));
    return {};
}

Status rename_temp(const fs::path& path) {
    std::error_code ec;
    fs::rename(temp_path(path), path, ec);
    if (ec) return std::unexpected(os_error(ec).context("writing {}", path.string()));
    return {};
}

}  // namespace

std::optional<InstalledManifest> read_installed_manifest(const fs::path& game_folder, const ReleaseKey& key) {
    const fs::path signature = game_folder / kInstalledSignatureName;
    if (auto pair = read_pair(game_folder / kInstalledManifestName, signature, key)) return pair;
    // A process that ended between the two renames of write_installed_manifest left the new signature
    // beside the old manifest; the new manifest is still under its temporary name.
    return read_pair(temp_path(game_folder / kInstalledManifestName), signature, key);
}

void complete_installed_record(const fs::path& game_folder, const ReleaseKey& key) {
    const fs::path manifest = game_folder / kInstalledManifestName;
    const fs::path signature = game_folder / kInstalledSignatureName;
    if (read_pair(manifest, signature, key) || !read_pair(temp_path(manifest), signature, key)) return;
    (void)rename_temp(manifest);
}

Status write_installed_manifest(const fs::path& game_folder, std::string_view manifest_bytes,
                                std::string_view signature_bytes) {
    // Both files are whole under their temporary names before either rename, so that at every moment
    // one of the pairs read_installed_manifest tries verifies.
    const fs::path signature = game_folder / kInstalledSignatureName;
    const fs::path manifest = game_folder / kInstalledManifestName;
    TRY(write_temp(signature, signature_bytes));
    TRY(write_temp(manifest, manifest_bytes));
    TRY(rename_temp(signature));
    TRY(rename_temp(manifest));
    return {};
}

Status write_file_atomically(const fs::path& path, std::string_view bytes) {
    TRY(write_temp(path, bytes));
    return rename_temp(path);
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

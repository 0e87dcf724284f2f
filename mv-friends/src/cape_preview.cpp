/*
 * Turns a cape asset address into a data URL for the pages. The address must yield a digest, which
 * also names the cached preview as "<digest>-<layout>.png" under cape-previews. A still preview is
 * served from that cache when a whole, valid copy is there. Otherwise the cape is fetched and
 * decoded, its first frame is encoded as PNG and stored, and it is returned. An animated request
 * for a GIF returns the fetched file itself once it has decoded.
 */
#include "mv/friends/cape_preview.hpp"

#include <system_error>

#include <fmt/format.h>

#include "mv/common/crypto.hpp"
#include "mv/common/files.hpp"
#include "mv/common/sys_io.hpp"

namespace mv::friends {

namespace {

std::string png_data_url(std::string_view png) { return "data:image/png;base64," + base64_encode(png); }

// At most `limit` bytes of the file; none when it cannot be read.
std::optional<std::string> read_prefix(const std::filesystem::path& path, std::size_t limit) {
    auto file = open_for_reading(path);
    if (!file) return std::nullopt;
    auto bytes = file->read_up_to(limit);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

// Failures only cost the next request a render, so they are dropped.
void save_preview(const std::filesystem::path& path, std::string_view png) {
    if (!create_dirs(path.parent_path())) return;
    auto temp = path;
    // The temporary name carries the process id, so two processes rendering the same preview never
    // write the same temporary file; the rename then puts the finished file in place under its
    // real name.
    temp.replace_extension(fmt::format(".{}.tmp", sys::process_id()));
    if (!write_temporary_file(temp, png)) return;
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
}

}  // namespace

std::filesystem::path cape_preview_path(const std::filesystem::path& cache_dir, std::string_view digits,
                                        CapeLayout layout) {
    return cache_dir / "cape-previews" / fmt::format("{}-{}.png", digits, cape_layout_name(layout));
}

Result<std::string> render_cape_preview(const FriendsServices& services, const std::filesystem::path& cache_dir,
                                        std::string_view asset, CapeLayout layout, bool animated) {
    const auto digits = cape_address_digest(services.content_base, asset);
    if (!digits) return fail(std::string(kCapeUrlInvalid));
    const auto path = cape_preview_path(cache_dir, *digits, layout);
    // Only a .gif asset can be served animated, and an animated request never reads or writes the
    // preview cache.
    const bool animated_request = animated && asset.ends_with(".gif");

    if (!animated_request) {
        // A cached file that reaches the read limit may have been cut off, so only a shorter one
        // that also passes is_preview_png is served.
        if (auto cached = read_prefix(path, kPreviewReadLimit);
            cached && cached->size() < kPreviewReadLimit && is_preview_png(*cached))
            return png_data_url(*cached);
    }

    const std::string bytes = TRY(fetch_cape(services, asset));
    // The animated path decodes too, so a file that fails the size, frame or pixel checks is
    // refused instead of passed on.
    const DecodedCape cape = TRY(decode_cape_image(bytes, layout));
    if (animated_request) return fmt::format("data:{};base64,{}", "image/gif", base64_encode(bytes));

    const std::string png = TRY(encode_png_rgba(cape.frames.front(), kCapePreviewSide, kCapePreviewSide));
    save_preview(path, png);
    return png_data_url(png);
}

}  // namespace mv::friends

#include <fmt/format.h>

#include <string>

#include "mv/common/files.hpp"
#include "mv/launcher/app/screenshot.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace mv::launcher {

Status write_png(const std::filesystem::path& file, const webview::Image& image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
        return fail("the picture has no pixels");
    std::string bytes;
    auto append = [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
    };
    if (!stbi_write_png_to_func(append, &bytes, image.width, image.height, 4, image.rgba.data(), image.width * 4))
        return fail("encoding the PNG failed");
    // The picture goes where the caller says, often into a folder of the system's (/tmp) that create_dirs
    // would rightly not use: only a missing folder is made, for this user alone.
    std::error_code ec;
    if (file.has_parent_path() && !std::filesystem::exists(std::filesystem::symlink_status(file.parent_path(), ec))) {
        if (auto made = create_dirs(file.parent_path()); !made)
            return std::unexpected(std::move(made).error().context("creating {}", file.parent_path().string()));
    }
    return write_file(file, bytes);
}

}  // namespace mv::launcher

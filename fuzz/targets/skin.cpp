// PNG skins: every skin added by file, link, player name or account history goes through this decoder.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "mv/skins/textures.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    auto image = mv::skins::decode_png_rgba8(bytes);
    if (!image) return 0;
    if (image->width == 0 || image->height == 0 || image->rgba.size() != image->width * image->height * 4 ||
        image->rgba.size() > mv::skins::kPngMemoryLimit)
        std::abort();
    return 0;
}

// Cape images (PNG and animated GIF) in both layouts, and the preview file the launcher writes of them
// and later trusts from its cache.

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "mv/friends/capes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mv::launcher;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)is_preview_png(bytes);
    bool previewed = false;
    for (CapeLayout layout : {CapeLayout::Minecraft, CapeLayout::Face}) {
        auto cape = decode_cape_image(bytes, layout);
        if (!cape) continue;
        if (cape->frames.empty() || cape->frames.size() > kCapeFrameLimit) std::abort();
        for (const auto& frame : cape->frames)
            if (frame.size() != std::size_t(kCapePreviewSide) * kCapePreviewSide * 4) std::abort();
        // The preview made of the first frame must pass the check the cache applies to it (once per
        // input: encoding is the slow part).
        if (std::exchange(previewed, true)) continue;
        auto preview = encode_png_rgba(cape->frames.front(), kCapePreviewSide, kCapePreviewSide);
        if (!preview || !is_preview_png(*preview)) std::abort();
    }
    return 0;
}

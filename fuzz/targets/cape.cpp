// Cape images (PNG and animated GIF) in both layouts, and the preview file the launcher writes of them
// and later trusts from its cache.

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "mv/friends/capes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)mv::friends::is_preview_png(bytes);
    bool previewed = false;
    for (mv::friends::CapeLayout layout : {mv::friends::CapeLayout::Minecraft, mv::friends::CapeLayout::Face}) {
        auto cape = mv::friends::decode_cape_image(bytes, layout);
        if (!cape) continue;
        if (cape->frames.empty() || cape->frames.size() > mv::friends::kCapeFrameLimit) std::abort();
        for (const auto& frame : cape->frames)
            if (frame.size() != std::size_t(mv::friends::kCapePreviewSide) * mv::friends::kCapePreviewSide * 4)
                std::abort();
        // The preview made of the first frame must pass the check the cache applies to it (once per
        // input: encoding is the slow part).
        if (std::exchange(previewed, true)) continue;
        auto preview = mv::friends::encode_png_rgba(cape->frames.front(), mv::friends::kCapePreviewSide,
                                                    mv::friends::kCapePreviewSide);
        if (!preview || !mv::friends::is_preview_png(*preview)) std::abort();
    }
    return 0;
}

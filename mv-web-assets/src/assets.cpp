/*
 * Serves the front end's files that are compiled into the program. find_asset looks up a row by
 * binary search, so it relies on the rows being sorted by path. decompress streams a row's Brotli
 * data into a string, with a size cap. asset_table wraps both for the web view's scheme, so a file
 * is decompressed only when its bytes are read.
 */
#include "mv/web_assets/assets.hpp"

#include <algorithm>
#include <array>

#include <brotli/decode.h>

namespace mv::web_assets {

namespace {
// Our own files are small; the limit only keeps a damaged row from taking memory without end.
constexpr std::size_t kMaxDecompressed = 64u << 20;
}  // namespace

std::span<const Asset> assets() { return detail::asset_rows(); }

const Asset* find_asset(std::string_view path) {
    const auto rows = assets();
    // lower_bound returns the first row whose path is not less than the given one, so an exact
    // match still has to be checked. For example, "/pages/" lands on "/pages/hosting.js" and is
    // refused.
    const auto it =
        std::lower_bound(rows.begin(), rows.end(), path, [](const Asset& a, std::string_view p) { return a.path < p; });
    if (it == rows.end() || it->path != path) return nullptr;
    return &*it;
}

Result<std::string> decompress(const Asset& asset) {
    BrotliDecoderState* dec = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (dec == nullptr) return fail("decompressing {}: out of memory", asset.path);

    std::string out;
    std::array<unsigned char, 64 * 1024> chunk{};
    const unsigned char* next_in = asset.brotli.data();
    std::size_t avail_in = asset.brotli.size();
    // Starting from NEEDS_MORE_OUTPUT makes the loop run at least once, even for an empty input.
    BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        unsigned char* next_out = chunk.data();
        std::size_t avail_out = chunk.size();
        r = BrotliDecoderDecompressStream(dec, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // The decoder has written chunk.size() - avail_out bytes this round.
        out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - avail_out);
        // Stops as soon as the cap is passed, so a damaged row cannot keep the decoder producing
        // output.
        if (out.size() > kMaxDecompressed) break;
    }
    // The error code is read before the instance is destroyed.
    const BrotliDecoderErrorCode code = BrotliDecoderGetErrorCode(dec);
    BrotliDecoderDestroyInstance(dec);

    if (out.size() > kMaxDecompressed)
        return fail("decompressing {}: larger than {} bytes", asset.path, kMaxDecompressed);
    if (r == BROTLI_DECODER_RESULT_ERROR)
        return fail("decompressing {}: {}", asset.path, BrotliDecoderErrorString(code));
    // NEEDS_MORE_INPUT means the stream ended early; bytes left in avail_in after SUCCESS mean the
    // stream had data after its end.
    if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0)
        return fail("decompressing {}: the compressed data is truncated or has trailing bytes", asset.path);
    return out;
}

webview::AssetTable asset_table() {
    return [](std::string_view path) -> std::optional<webview::AssetEntry> {
        const Asset* asset = find_asset(path);
        if (!asset) return std::nullopt;
        // The read function decompresses anew each time it is called, and only then.
        return webview::AssetEntry{asset->mime, [asset] { return decompress(*asset); }};
    };
}

}  // namespace mv::web_assets

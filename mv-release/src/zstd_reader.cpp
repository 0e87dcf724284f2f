#include "mv/release/zstd_reader.hpp"

#include <zstd.h>

#include <cerrno>
#include <vector>

#include "mv/common/files.hpp"
#include "mv/common/sys_io.hpp"

namespace mv::release {

struct ZstdReader::Impl {
    UniqueFd file;
    std::vector<char> in;
    ZSTD_inBuffer input{nullptr, 0, 0};
    ZSTD_DStream* stream = nullptr;
    bool eof = false;
    bool in_frame = false;    // bytes of a frame were taken and the frame has not ended yet
    bool frame_done = false;  // a frame ended; the session is reset before the next one starts

    ~Impl() { ZSTD_freeDStream(stream); }

    Status refill() {
        for (;;) {
            const auto n = sys::read(file.get(), in.data(), in.size());
            if (n < 0) return std::unexpected(os_error(errno));
            input = ZSTD_inBuffer{in.data(), static_cast<std::size_t>(n), 0};
            if (n == 0) eof = true;
            return {};
        }
    }
};

ZstdReader::ZstdReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZstdReader::~ZstdReader() = default;

Result<std::unique_ptr<ZstdReader>> open_zstd_reader(UniqueFd file) {
    auto impl = std::make_unique<ZstdReader::Impl>();
    impl->file = std::move(file);
    impl->in.resize(ZSTD_DStreamInSize());
    impl->input = ZSTD_inBuffer{impl->in.data(), 0, 0};
    impl->stream = ZSTD_createDStream();
    if (!impl->stream) return fail("cannot create a Zstandard decompression context");
    std::size_t r = ZSTD_initDStream(impl->stream);
    if (!ZSTD_isError(r)) r = ZSTD_DCtx_loadDictionary(impl->stream, nullptr, 0);
    // On failure `impl` frees the context and the buffer and closes the file.
    if (ZSTD_isError(r)) return fail(ZSTD_getErrorName(r));
    return std::unique_ptr<ZstdReader>(new ZstdReader(std::move(impl)));
}

Result<std::size_t> ZstdReader::read(std::span<char> out) {
    Impl& s = *impl_;
    if (out.empty()) return 0;
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    for (;;) {
        if (s.input.pos == s.input.size && !s.eof) TRY(s.refill());
        bool input_left = s.input.pos < s.input.size;
        if (!input_left && !s.in_frame) return output.pos;  // the end of the last frame
        if (input_left && s.frame_done) {
            ZSTD_DCtx_reset(s.stream, ZSTD_reset_session_only);
            s.frame_done = false;
        }
        std::size_t before = output.pos;
        std::size_t r = ZSTD_decompressStream(s.stream, &output, &s.input);
        if (ZSTD_isError(r)) return fail(ZSTD_getErrorName(r));
        s.in_frame = r != 0;
        s.frame_done = r == 0;
        if (output.pos == output.size) return output.pos;
        if (!input_left && output.pos == before) {
            // The file ended and the decoder has nothing more to give: the frame was cut short.
            if (output.pos > 0) return output.pos;
            if (s.in_frame) return fail("incomplete frame");
            return output.pos;
        }
    }
}

Status ZstdReader::finish() {
    std::vector<char> scratch(ZSTD_DStreamOutSize());
    for (;;) {
        if (TRY(read(scratch)) == 0) return {};
    }
}

}  // namespace mv::release

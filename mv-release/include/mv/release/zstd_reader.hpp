#pragma once
// A streaming Zstandard decoder over a file: every frame of the file, one after the other.

#include <memory>

#include "mv/release/byte_reader.hpp"

namespace mv::release {

class ZstdReader final : public ByteReader {
public:
    ~ZstdReader() override;
    ZstdReader(const ZstdReader&) = delete;
    ZstdReader& operator=(const ZstdReader&) = delete;

    // Decompresses straight into `out`. Input that ends inside a frame is "incomplete frame"; a libzstd
    // failure carries libzstd's error name.
    Result<std::size_t> read(std::span<char> out) override;

    // Decodes whatever input is left, throwing the bytes away, so that libzstd sees the end of every
    // frame: a reader that stops early (the tar stream's end marker) would otherwise never learn of a
    // last frame that is cut short, fails its checksum, or is followed by bytes that are no frame.
    Status finish();

    struct Impl;

private:
    friend Result<std::unique_ptr<ZstdReader>> open_zstd_reader(UniqueFd file);
    explicit ZstdReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Takes the file over; on failure the file is closed before the error returns.
Result<std::unique_ptr<ZstdReader>> open_zstd_reader(UniqueFd file);

}  // namespace mv::release

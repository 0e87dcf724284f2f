/*
 * Reading from a borrowed byte range, and the two ways a descriptor owner closes.
 */
#include "mv/release/byte_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "mv/common/files.hpp"
#include "mv/common/sys_io.hpp"

namespace mv::release {

Result<std::size_t> MemoryReader::read(std::span<char> out) {
    std::size_t n = std::min(out.size(), data_.size());
    if (n) std::memcpy(out.data(), data_.data(), n);
    data_.remove_prefix(n);
    return n;
}

Status UniqueFd::close() {
    // The descriptor is cleared before closing, so a failed close never leaves it for reset to
    // close again.
    int fd = std::exchange(fd_, -1);
    if (fd >= 0 && sys::close(fd) != 0) return std::unexpected(os_error(errno));
    return {};
}

void UniqueFd::reset() {
    if (fd_ >= 0) sys::close(fd_);
    fd_ = -1;
}

}  // namespace mv::release

#pragma once
// A pull source of bytes, and the owner of one open file descriptor. A reader is pulled by one thread,
// the one reading the archive (a game job's installer), so it needs no lock.

#include <cstddef>
#include <span>
#include <string_view>
#include <utility>

#include "mv/common/error.hpp"

namespace mv::release {

class ByteReader {
public:
    virtual ~ByteReader() = default;
    // Up to out.size() bytes; 0 only at the end of the data.
    virtual Result<std::size_t> read(std::span<char> out) = 0;
};

// Reads from a byte range held elsewhere (tests, small inputs).
class MemoryReader final : public ByteReader {
public:
    explicit MemoryReader(std::string_view data) : data_(data) {}
    Result<std::size_t> read(std::span<char> out) override;

private:
    std::string_view data_;
};

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset();
    // Closes now and reports what close() says (a delayed write error shows up here).
    Status close();

private:
    int fd_ = -1;
};

}  // namespace mv::release

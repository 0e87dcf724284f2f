#include "mv/common/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

namespace mv {

Error os_error(int errno_value) {
    return Error::format("{} (os error {})", std::strerror(errno_value), errno_value);
}

Error os_error(const std::error_code& ec) {
    if (ec.category() == std::generic_category() || ec.category() == std::system_category())
        return os_error(ec.value());
    return Error(ec.message());
}

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::string temp_suffix() {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 rng{std::random_device{}()};
    return fmt::format(".{}.{}.{:x}.tmp", ::getpid(), counter.fetch_add(1), rng() & 0xffffffu);
}

}  // namespace

Result<std::string> read_file(const fs::path& path, std::uint64_t limit) {
    // Without O_NONBLOCK, opening a named pipe waits for a writer that may never come; the type is known
    // only once the file is open.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return std::unexpected(os_error(errno));
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error(errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(os_error(EISDIR));
    if (!S_ISREG(st.st_mode)) return fail("not a regular file");
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(os_error(errno));
    if (static_cast<std::uint64_t>(st.st_size) > limit)
        return fail("file is larger than {} bytes", limit);
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        if (n == 0) break;
        if (out.size() + static_cast<std::size_t>(n) > limit) return fail("file is larger than {} bytes", limit);
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

Status write_file_atomic(const fs::path& path, std::string_view bytes, unsigned mode) {
    fs::path tmp = path;
    tmp += temp_suffix();
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.get() < 0) return std::unexpected(os_error(errno));
    auto cleanup_on_error = [&](Error e) {
        ::unlink(tmp.c_str());
        return std::unexpected(std::move(e));
    };
    if (auto w = write_all(fd.get(), bytes); !w) return cleanup_on_error(std::move(w).error());
    if (::fsync(fd.get()) != 0) return cleanup_on_error(os_error(errno));
    if (::close(fd.release()) != 0) return cleanup_on_error(os_error(errno));
    if (::rename(tmp.c_str(), path.c_str()) != 0) return cleanup_on_error(os_error(errno));
    return {};
}

Status write_file(const fs::path& path, std::string_view bytes, unsigned mode) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (fd.get() < 0) return std::unexpected(os_error(errno));
    TRY(write_all(fd.get(), bytes));
    if (::close(fd.release()) != 0) return std::unexpected(os_error(errno));
    return {};
}

Status create_dirs(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return std::unexpected(os_error(ec));
    return {};
}

}  // namespace mv

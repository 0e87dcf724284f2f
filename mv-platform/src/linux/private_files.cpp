/*
 * Writes the new content under a temporary name in the target's folder and renames it into place,
 * removing the temporary on any failure after it was made.
 */
#include "private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "sys_error.hpp"
#include "unique_fd.hpp"

namespace mv::platform::detail {

namespace fs = std::filesystem;


Status write_file_replacing(const fs::path& target, std::string_view bytes, mode_t mode) {
    // mkostemp fills the six X's with a unique suffix; beside the target, the rename stays within
    // one file system.
    std::string tmp = target.string() + ".XXXXXX";
    UniqueFd fd(::mkostemp(tmp.data(), O_CLOEXEC));
    if (!fd) return std::unexpected(sys_error(errno).context("writing {}", target.string()));
    auto give_up = [&](int err) {
        ::unlink(tmp.c_str());
        return std::unexpected(sys_error(err).context("writing {}", target.string()));
    };
    if (::fchmod(fd.get(), mode) != 0) return give_up(errno);
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        // Short writes carry on from `done`; an interrupted one is retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return give_up(errno);
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) return give_up(errno);
    fd.reset();
    if (::rename(tmp.c_str(), target.c_str()) != 0) return give_up(errno);
    return {};
}

}  // namespace mv::platform::detail

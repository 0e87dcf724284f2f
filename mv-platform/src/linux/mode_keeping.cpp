#include "mode_keeping.hpp"

#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <string>

#include <fmt/format.h>

namespace mv::platform::detail {

namespace {

// The kernel's magic numbers (linux/magic.h) of the file systems that keep no modes, and FUSE's.
constexpr unsigned long kMsdosMagic = 0x4d44;
constexpr unsigned long kExfatMagic = 0x2011bab0;
constexpr unsigned long kNtfsMagic = 0x5346544e;  // ntfs and ntfs3 alike
constexpr unsigned long kFuseMagic = 0x65735546;

unsigned mode_of(const struct stat& st) { return static_cast<unsigned>(st.st_mode & 07777); }

}  // namespace

ModeKeeping mode_keeping(int fd, const struct stat& st) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return ModeKeeping::Unknown;
    const auto type = static_cast<unsigned long>(fs.f_type);
    if (type == kMsdosMagic || type == kExfatMagic || type == kNtfsMagic) return ModeKeeping::KeepsNone;
    if (type != kFuseMagic) return ModeKeeping::Keeps;
    const unsigned before = mode_of(st);
    if (st.st_uid != ::geteuid() || (before & 022U) == 0) return ModeKeeping::Unknown;
    // The handle's name in the kernel reaches the folder itself, whatever happened to its path meanwhile.
    const std::string handle = fmt::format("/proc/self/fd/{}", fd);
    if (::chmod(handle.c_str(), before & ~022U) != 0) return ModeKeeping::Unknown;
    struct stat now {};
    const bool kept = ::fstat(fd, &now) == 0 && mode_of(now) != before;
    if (kept) (void)::chmod(handle.c_str(), before);
    return kept ? ModeKeeping::Keeps : ModeKeeping::KeepsNone;
}

}  // namespace mv::platform::detail

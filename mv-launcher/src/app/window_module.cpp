#include "mv/launcher/app/window_module.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

// Bounds of the module's bytes, placed by window_module_blob.S in every launcher executable. Weak: other
// programs linked with the launcher's library (its tests, the fake world) carry no module and never open
// a window through it.
extern "C" __attribute__((weak)) const unsigned char mv_window_module_begin[];
extern "C" __attribute__((weak)) const unsigned char mv_window_module_end[];

namespace mv::launcher {

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

Result<void> write_all(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail("writing the window module: {}", std::strerror(errno));
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

// The executable's pages that held the module are not needed once it is loaded from its copy.
void release_source_pages(const unsigned char* begin, const unsigned char* end) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
    const auto last = reinterpret_cast<std::uintptr_t>(end) & ~(page - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

}  // namespace

Result<WindowModule> load_window_module() {
    if (!mv_window_module_begin || !mv_window_module_end) return fail("this program carries no window module");
    const std::size_t size = static_cast<std::size_t>(mv_window_module_end - mv_window_module_begin);
    // An anonymous in-memory file, sealed before it is loaded: the code that runs is exactly the bytes the
    // executable carries, and no path on disk can put another module in its place.
    Fd fd(::memfd_create(std::string(kWindowModuleName).c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (fd.get() < 0) return fail("creating the window module's file: {}", std::strerror(errno));
    if (auto written = write_all(fd.get(), mv_window_module_begin, size); !written)
        return std::unexpected(written.error());
    if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        return fail("sealing the window module: {}", std::strerror(errno));
    release_source_pages(mv_window_module_begin, mv_window_module_end);

    const std::string path = "/proc/self/fd/" + std::to_string(fd.get());
    // Lazy binding, as any program linked against the toolkit gets by default: binding every function of
    // GTK, WebKit and the libraries beneath them at load costs the window's start tens of milliseconds,
    // for functions that mostly never run.
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) return fail("loading the window module: {}", ::dlerror());
    void* run = ::dlsym(handle, std::string(kRunWindowedSymbol).c_str());
    if (!run) return fail("the window module has no {}", kRunWindowedSymbol);
    void* show = ::dlsym(handle, std::string(kShowStartErrorSymbol).c_str());
    if (!show) return fail("the window module has no {}", kShowStartErrorSymbol);
    return WindowModule{reinterpret_cast<RunWindowedFn>(run), reinterpret_cast<ShowStartErrorFn>(show)};
}

}  // namespace mv::launcher

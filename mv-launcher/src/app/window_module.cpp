#include "mv/launcher/app/window_module.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <string>

namespace mv::launcher {

Result<RunWindowedFn> load_window_module() {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Beside the executable, never from a search path: no other folder can put a module in our place.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail("the launcher's own path is unknown: {}", ec.message());
    const fs::path module = exe.parent_path() / kWindowModuleFile;
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return fail("loading {}: {}", module.string(), ::dlerror());
    void* entry = ::dlsym(handle, std::string(kRunWindowedSymbol).c_str());
    if (!entry) return fail("{} has no {}", module.string(), kRunWindowedSymbol);
    return reinterpret_cast<RunWindowedFn>(entry);
}

}  // namespace mv::launcher

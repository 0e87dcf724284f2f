#include "mv/launcher/app/start_folders.hpp"

#include "mv/home/layout.hpp"
#include "mv/platform/environment.hpp"

namespace mv::launcher {

void make_folder_env_absolute() {
    // A value that cannot be set (the system is out of memory) stays relative: this process still finds
    // its folders, as it did before; there is no log yet to tell.
    for (const auto& [name, value] : home::absolute_folder_vars(platform::process_env()))
        (void)platform::set_process_env(name, value);
}

}  // namespace mv::launcher

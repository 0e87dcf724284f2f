/*
 * Removes leftover temporary files in the data folder that atomic_write_temp_owner ties to the
 * configuration file's name.
 */
#include "mv/home/save_leftovers.hpp"

#include "mv/common/files.hpp"
#include "mv/home/config.hpp"
#include "mv/platform/leftovers.hpp"

namespace mv::home {

void remove_interrupted_config_saves(const std::filesystem::path& data_dir) {
    platform::remove_files_of_ended_writers(
        data_dir, [](std::string_view name) { return atomic_write_temp_owner(kConfigFileName, name); });
}

}  // namespace mv::home

#pragma once
// What a save of launcher.json killed half-way leaves in the data folder: its temporary file.

#include <filesystem>

namespace mv::home {

// Deletes the temporary files of launcher.json saves whose process no longer runs; a save that is
// running in another process keeps its file.
void remove_interrupted_config_saves(const std::filesystem::path& data_dir);

}  // namespace mv::home

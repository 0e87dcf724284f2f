#pragma once
// File steps shared by the services that keep a file of their own (the protection key, the autostart entry).

#include <filesystem>
#include <string_view>
#include <sys/types.h>

#include "mv/common/error.hpp"

namespace mv::platform::detail {

// Writes `bytes` under a unique temporary name beside `target`, flushes it to disk and renames it over
// `target`, so that a reader sees the old file or the new one, never a part.
Status write_file_replacing(const std::filesystem::path& target, std::string_view bytes, mode_t mode);

}  // namespace mv::platform::detail

/*
 * Reads the precise current UTC time as one 64-bit FILETIME count, high word above low.
 */
#include "mv/platform/clock.hpp"

#include <windows.h>

namespace mv::platform {

std::uint64_t utc_file_time_now() {
    FILETIME ft{};
    GetSystemTimePreciseAsFileTime(&ft);
    return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

}  // namespace mv::platform

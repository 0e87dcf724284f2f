#include "mv/platform/clock.hpp"

#include <ctime>

namespace mv::platform {

std::uint64_t utc_file_time_now() {
    timespec ts{};
    // CLOCK_REALTIME cannot fail with a valid clock id and pointer.
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return file_time_from_unix(ts.tv_sec, ts.tv_nsec);
}

}  // namespace mv::platform

#pragma once
// Turns an errno value into the launcher's error: the system's own description, the number as code.

#include <cstring>
#include <string>

#include "mv/common/error.hpp"

namespace mv::platform::detail {

inline Error sys_error(int err) {
    char buf[256];
    // The GNU strerror_r returns the text it chose, which may not be buf.
    const char* text = ::strerror_r(err, buf, sizeof buf);
    return Error(std::string(text)).with_detail(err);
}

inline std::unexpected<Error> sys_fail(int err) { return std::unexpected(sys_error(err)); }

}  // namespace mv::platform::detail

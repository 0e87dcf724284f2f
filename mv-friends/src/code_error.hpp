#pragma once
// The social identity's failures are the bare codes that the pages translate.

#include <string>
#include <string_view>

#include "mv/common/error.hpp"

namespace mv::friends::detail {

inline Error code_error(std::string_view code) { return Error::coded(code); }

}  // namespace mv::friends::detail

#include <cstdio>

#include "mv/launcher/console/console.hpp"

namespace mv::launcher {

// Stands in until the console tool is part of the build; the tool's own definition replaces it.
[[gnu::weak]] int run_console(std::vector<std::string>) {
    std::fputs("console tool not available\n", stderr);
    return 2;
}

}  // namespace mv::launcher

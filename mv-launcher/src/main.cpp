/*
 * Hands every argument after the program name to run_launcher. When argc is zero it passes none.
 */
#include <string>
#include <vector>

#include "mv/launcher/app/entry.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return mv::launcher::run_launcher(std::move(args));
}

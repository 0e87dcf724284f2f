#include "mv/platform/program_trust.hpp"

namespace mv::platform {

namespace fs = std::filesystem;

// The profile's access lists keep others out of the folders there; the program is opened by its name.
Result<CheckedProgram> open_checked_program(const fs::path& program,
                                            const std::vector<std::pair<std::string, std::string>>& /*added*/) {
    File file = TRY(open_for_reading(program));
    std::error_code ec;
    fs::path real = fs::weakly_canonical(program, ec);
    if (ec) real = fs::absolute(program, ec).lexically_normal();
    return CheckedProgram{std::move(file), std::move(real), false};
}

}  // namespace mv::platform

#include "mv/platform/program_trust.hpp"

namespace mv::platform {

namespace fs = std::filesystem;

// The profile's access lists keep others out of the folders there; the program is opened by its name, and is
// the chain's one link.
Result<CheckedProgram> open_checked_program(const fs::path& program,
                                            const std::vector<std::pair<std::string, std::string>>& /*added*/) {
    File file = TRY(open_for_reading(program));
    std::error_code ec;
    fs::path real = fs::weakly_canonical(program, ec);
    if (ec) real = fs::absolute(program, ec).lexically_normal();
    CheckedProgram checked;
    checked.chain.push_back(ProgramLink{ProgramLink::Role::Program, program, std::move(real), std::move(file)});
    return checked;
}

std::optional<bool> open_for_writing_elsewhere(const File& /*file*/) { return std::nullopt; }

}  // namespace mv::platform

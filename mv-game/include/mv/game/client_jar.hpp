#pragma once
// The Minecraft version's client jar (versions/<id>/<id>.jar), which the installed release's game loads as
// code: checked before the game starts as the release's program is (release_program.hpp), against the digest
// its version description (versions/<id>/<id>.json) gives. The description counts only where nobody but the
// player could have written it: one another user wrote would choose the digest.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mv/game/release_program.hpp"

namespace mv::game {

// Why the client jar of Minecraft `version` may not be loaded by the game ("the game's client ... : other users
// could write it", "... is open for writing in another process ..."), with the repair that places it anew;
// nothing where it passes, or where no jar stands at its name (the game then loads nothing from there).
// A file found whole is noted in `checked`.
std::optional<std::string> client_jar_refusal(const std::filesystem::path& versions, std::string_view version,
                                              CheckedFiles& checked);

}  // namespace mv::game

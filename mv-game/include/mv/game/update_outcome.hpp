#pragma once
// The outcome of a game install or check, and the sentence the player reads about it.

#include <cstdint>
#include <string>

namespace mv::game {

struct GameJobOutcome {
    enum class Kind { Current, UpdateAvailable, Installed, Repaired, Offline };
    Kind kind = Kind::Current;
    std::string version;      // the game client version the outcome speaks of
    std::uint64_t build = 0;  // the offered build, for UpdateAvailable
    bool operator==(const GameJobOutcome&) const = default;
};

std::string describe_update_outcome(const GameJobOutcome& outcome);

}  // namespace mv::game

/*
 * Builds the one-line status message for a finished game job, choosing one wording per outcome
 * kind and inserting the outcome's version.
 */
#include "mv/game/update_outcome.hpp"

#include <fmt/format.h>

namespace mv::game {

std::string describe_update_outcome(const GameJobOutcome& outcome) {
    switch (outcome.kind) {
        case GameJobOutcome::Kind::Current: return fmt::format("Marvolt {} is up to date.", outcome.version);
        case GameJobOutcome::Kind::UpdateAvailable: return fmt::format("Marvolt {} is available.", outcome.version);
        case GameJobOutcome::Kind::Installed: return fmt::format("Marvolt {} installed.", outcome.version);
        case GameJobOutcome::Kind::Repaired: return fmt::format("Marvolt {} repaired.", outcome.version);
        case GameJobOutcome::Kind::Offline:
            return fmt::format("Offline: using the installed Marvolt {}.", outcome.version);
    }
    // Reached only when kind holds a value outside the five listed cases; the caller then gets an
    // empty string.
    return {};
}

}  // namespace mv::game

/*
 * Converts GameJobMode and ProgressPhase values to display text and lower-case state text, and
 * converts state text back to a mode. game_job_mode_from_state_text inverts
 * game_job_mode_state_text by trying each mode in turn, so the two stay consistent only while the
 * list it tries names every mode.
 */
#include "mv/game/ports.hpp"

namespace mv::game {

std::string_view game_job_mode_name(GameJobMode mode) {
    switch (mode) {
        case GameJobMode::Check: return "Check";
        case GameJobMode::Install: return "Install";
        case GameJobMode::Repair: return "Repair";
        case GameJobMode::Assets: return "Assets";
    }
    // A value outside the named enumerators falls through the switch and is shown as Check.
    return "Check";
}

std::string_view game_job_mode_state_text(GameJobMode mode) {
    switch (mode) {
        case GameJobMode::Check: return "check";
        case GameJobMode::Install: return "install";
        case GameJobMode::Repair: return "repair";
        case GameJobMode::Assets: return "assets";
    }
    return "check";
}

std::optional<GameJobMode> game_job_mode_from_state_text(std::string_view text) {
    // The match is exact and case-sensitive, so "check" gives Check while "Check" gives nullopt.
    for (auto mode : {GameJobMode::Check, GameJobMode::Install, GameJobMode::Repair, GameJobMode::Assets})
        if (game_job_mode_state_text(mode) == text) return mode;
    return std::nullopt;
}

std::string_view progress_phase_text(ProgressPhase phase) {
    switch (phase) {
        case ProgressPhase::Checking: return "checking";
        case ProgressPhase::Downloading: return "downloading";
        case ProgressPhase::Installing: return "installing";
        case ProgressPhase::Assets: return "assets";
    }
    return "checking";
}

}  // namespace mv::game

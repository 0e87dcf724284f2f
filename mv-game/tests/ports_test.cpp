/*
 * Checks that each GameJobMode's name and state text round-trip, that parsing a state text is
 * case-sensitive, and the GameJobConfig defaults.
 */
#include <gtest/gtest.h>

#include "mv/game/ports.hpp"

namespace mv::game {
namespace {

TEST(GameJob, ModeTexts) {
    struct Case {
        GameJobMode mode;
        const char* name;
        const char* state;
    } cases[] = {{GameJobMode::Check, "Check", "check"},
                 {GameJobMode::Install, "Install", "install"},
                 {GameJobMode::Repair, "Repair", "repair"},
                 {GameJobMode::Assets, "Assets", "assets"}};
    for (const auto& c : cases) {
        EXPECT_EQ(game_job_mode_name(c.mode), c.name);
        EXPECT_EQ(game_job_mode_state_text(c.mode), c.state);
        EXPECT_EQ(game_job_mode_from_state_text(c.state), c.mode);
    }
    // "Install" is the mode name, not its state text, so parsing it fails.
    EXPECT_FALSE(game_job_mode_from_state_text("Install"));
    GameJobConfig config;
    EXPECT_EQ(config.default_minecraft, "26.3");
    EXPECT_EQ(config.retry_delay.count(), 1000);
    EXPECT_EQ(config.release_key, release::builtin_release_key());
}

}  // namespace
}  // namespace mv::game

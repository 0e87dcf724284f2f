/*
 * Checks only that the assets header compiles and links into a test.
 */
#include <gtest/gtest.h>
#include "mv/assets/mojang_assets.hpp"
TEST(Smoke, Builds) { SUCCEED(); }

/*
 * Checks the Error chain and the TRY macro: context wraps an error so that display reads outermost
 * first, and TRY either unwraps a value or returns the error early from a function returning
 * Result or Status.
 */
#include <gtest/gtest.h>

#include "mv/common/error.hpp"

namespace {

mv::Result<int> parse_positive(int v) {
    if (v <= 0) return mv::fail("not positive: {}", v);
    return v;
}

mv::Result<int> doubled(int v) {
    // For -1 TRY returns the error from doubled, so x * 2 is never reached.
    int x = TRY(parse_positive(v));
    return x * 2;
}

mv::Status check(int v) {
    TRY(parse_positive(v));
    return {};
}

}  // namespace

TEST(Error, ChainReadsOutermostFirst) {
    auto e = mv::Error("permission denied").context("writing {}", "launcher.json");
    EXPECT_EQ(e.display(), "writing launcher.json: permission denied");
    EXPECT_EQ(e.text(), "writing launcher.json");
    EXPECT_EQ(e.root(), "permission denied");
    EXPECT_EQ(fmt::format("{}", e), e.display());
}

TEST(Error, TryPassesValuesAndErrors) {
    EXPECT_EQ(doubled(4).value(), 8);
    EXPECT_EQ(doubled(-1).error().display(), "not positive: -1");
    EXPECT_TRUE(check(1).has_value());
    EXPECT_FALSE(check(0).has_value());
}

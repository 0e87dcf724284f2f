#include "mv/common/poison_mutex.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace mv {
namespace {

TEST(PoisonMutex, ExceptionWhileHeldPoisonsLaterLockers) {
    Guarded<std::string> token(std::string("abc"));
    {
        auto g = token.lock();
        ASSERT_TRUE(g);
        **g = "def";
    }
    EXPECT_FALSE(token.is_poisoned());

    try {
        auto g = token.lock();
        **g = "half-";
        throw std::runtime_error("network died mid-change");
    } catch (const std::runtime_error&) {}
    EXPECT_TRUE(token.is_poisoned());
    EXPECT_FALSE(token.lock());

    // A repairing caller may still take it, which clears the mark.
    auto g = token.lock_ignoring_poison();
    EXPECT_EQ(*g, "half-");
}

TEST(PoisonMutex, GuardTakenDuringUnwindingIsNotBlamedForIt) {
    // A guard taken and released inside a destructor that runs during unwinding saw no new exception.
    Guarded<int> value(1);
    struct Cleanup {
        Guarded<int>& v;
        ~Cleanup() {
            auto g = v.lock();
            if (g) **g = 2;
        }
    };
    try {
        Cleanup c{value};
        throw std::runtime_error("x");
    } catch (...) {}
    EXPECT_FALSE(value.is_poisoned());
    EXPECT_EQ(**value.lock(), 2);
}

TEST(PoisonMutex, TestHookPoisons) {
    Guarded<int> v;
    v.poison_for_test();
    EXPECT_FALSE(v.lock());
}

}  // namespace
}  // namespace mv

/*
 * Checks a set that refers to its members weakly, and the static random source. In the set tests
 * the local shared pointers own the objects, so resetting one is what makes a member disappear.
 * The random test seeds the source, compares two draws and then unseeds it, so that the range
 * checks run without the fixed seed.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/core/Random.h"
#include "platform/core/WeakSet.h"

namespace {

struct Delegate {
    int calls = 0;
};

TEST(WeakSet, HoldsEachObjectOnceAndForgetsDeadOnes) {
    platform::WeakSet<Delegate> set;
    auto a = std::make_shared<Delegate>();
    auto b = std::make_shared<Delegate>();
    EXPECT_TRUE(set.add(a));
    EXPECT_FALSE(set.add(a));
    EXPECT_FALSE(set.add(nullptr));
    EXPECT_TRUE(set.add(b));
    EXPECT_EQ(set.count(), 2u);
    // The set is not told; its count has to notice that the object has died.
    b.reset();
    EXPECT_EQ(set.count(), 1u);
    set.forEach([](Delegate& d) { ++d.calls; });
    EXPECT_EQ(a->calls, 1);
}

TEST(WeakSet, MembersMayRemoveThemselvesWhileBeingCalled) {
    platform::WeakSet<Delegate> set;
    auto a = std::make_shared<Delegate>();
    auto b = std::make_shared<Delegate>();
    set.add(a);
    set.add(b);
    set.forEach([&](Delegate& d) {
        ++d.calls;
        // Removes the member being visited, so forEach must still reach the other one; the sum of
        // 2 below shows that neither was skipped.
        set.remove(&d);
    });
    EXPECT_EQ(a->calls + b->calls, 2);
    EXPECT_EQ(set.count(), 0u);
}

TEST(Random, SeedMakesDrawsReproducibleAndUniformStaysInRange) {
    platform::Random::seed(42);
    const auto first = platform::Random::bytes(16);
    platform::Random::seed(42);
    EXPECT_EQ(platform::Random::bytes(16), first);
    platform::Random::unseed();

    std::set<uint32_t> seen;
    for (int i = 0; i < 2000; ++i) {
        const uint32_t v = platform::Random::uniform(10);
        ASSERT_LT(v, 10u);
        seen.insert(v);
    }
    // Each of the ten values has a chance of about 0.9 to the power 2000 of never being drawn, so
    // a missing value means a faulty range, not bad luck.
    EXPECT_EQ(seen.size(), 10u);
    EXPECT_EQ(platform::Random::uniform(0), 0u);
    const double u = platform::Random::unit();
    EXPECT_GE(u, 0.0);
    EXPECT_LT(u, 1.0);
}

}  // namespace

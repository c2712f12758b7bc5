// Closer runs its action once: on run(), or when its owner goes, whichever comes first;
// moving hands the action on.
#include "zorbits/core/closer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zorbits {
namespace {

TEST(Closer, RunsItsActionExactlyOnce) {
    int runs = 0;
    {
        Closer closer([&] { ++runs; });
        closer.run();
        closer.run();
    }
    EXPECT_EQ(runs, 1);
    { Closer closer([&] { ++runs; }); }
    EXPECT_EQ(runs, 2);
    { Closer empty; empty.run(); }
}

TEST(Closer, MovingHandsTheActionOnAndAssignmentReleasesTheOldOne) {
    std::vector<char> order;
    {
        Closer a([&] { order.push_back('a'); });
        Closer b(std::move(a));
        a.run();  // moved from: owns nothing
        EXPECT_TRUE(order.empty());
        Closer c([&] { order.push_back('c'); });
        c = std::move(b);  // c's own action runs now
        EXPECT_EQ(order, std::vector<char>{'c'});
    }
    EXPECT_EQ(order, (std::vector<char>{'c', 'a'}));
}

TEST(Closer, AThrowingActionIsDroppedAndRunsFromManyThreadsOnce) {
    Closer throwing([] { throw std::runtime_error("gone"); });
    EXPECT_NO_THROW(throwing.run());

    std::atomic<int> runs{0};
    Closer shared([&] { ++runs; });
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < 8; ++i) threads.emplace_back([&] { shared.run(); });
    }
    EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace zorbits

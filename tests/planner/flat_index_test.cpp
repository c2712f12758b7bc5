/*
 * Exercises an index that gives keys consecutive numbers but does not store them: the caller
 * passes a hash and a callback that compares the key at a given number. An exact hash stands for
 * the key itself and skips the callback; an inexact one needs it.
 */
#include "zorbits/planner/flat_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorbits {
namespace {

TEST(FlatIndexTest, NumbersKeysInOrderThroughGrowthAndCollidingHashes) {
    std::vector<std::string> keys;
    for (int i = 0; i < 1000; ++i) keys.push_back("key " + std::to_string(i));
    // Half the keys share one hash; the index starts too small for them all.
    const auto hash = [&](const std::string& key) { return key.back() % 2 == 0 ? 42 : std::hash<std::string>{}(key); };
    FlatIndex index;
    // The second pass must find each key again under its first number.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const auto [number, added] = index.add(hash(keys[i]), false, [&](std::uint32_t n) { return keys[n] == keys[i]; });
            EXPECT_EQ(number, i);
            EXPECT_EQ(added, pass == 0);
        }
    }
    EXPECT_EQ(index.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(index.find(hash(keys[i]), false, [&](std::uint32_t n) { return keys[n] == keys[i]; }), i);
    const std::string absent = "key 10000";
    // This key ends in 0 and so hashes to 42: the search has to reject all 500 colliding keys.
    EXPECT_FALSE(index.find(hash(absent), false, [&](std::uint32_t n) { return keys[n] == absent; }));
    EXPECT_FALSE(index.find(42, false, [&](std::uint32_t n) { return keys[n] == absent; }));
}

TEST(FlatIndexTest, ExactHashesAreTheirKeysAndNeverMatchOtherHashes) {
    FlatIndex index(4);
    const auto never = [](std::uint32_t) { return false; };
    const auto always = [](std::uint32_t) { return true; };
    EXPECT_EQ(index.add(7, true, never), std::make_pair(0u, true));
    EXPECT_EQ(index.add(7, true, never), std::make_pair(0u, false));  // the hash alone decides
    EXPECT_EQ(index.add(7, false, always), std::make_pair(1u, true));  // an inexact key with the same hash
    EXPECT_EQ(index.add(7, false, always), std::make_pair(1u, false));
    // Numbers 0 and 1 are taken, so 100 gets 2 and 150 gets 52.
    for (std::uint64_t n = 100; n < 200; ++n) EXPECT_EQ(index.add(n, true, never).first, n - 98);
    EXPECT_EQ(index.find(7, true, never), 0u);
    EXPECT_EQ(index.find(150, true, never), 52u);
    EXPECT_FALSE(index.find(200, true, always));
    // 150 was added as exact, so an inexact search misses it even with a callback that accepts
    // everything.
    EXPECT_FALSE(index.find(150, false, always));
}

}  // namespace
}  // namespace zorbits

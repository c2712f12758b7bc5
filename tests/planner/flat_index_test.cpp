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
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const auto [number, added] = index.add(hash(keys[i]), [&](std::uint32_t n) { return keys[n] == keys[i]; });
            EXPECT_EQ(number, i);
            EXPECT_EQ(added, pass == 0);
        }
    }
    EXPECT_EQ(index.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(index.find(hash(keys[i]), [&](std::uint32_t n) { return keys[n] == keys[i]; }), i);
    const std::string absent = "key 10000";
    EXPECT_FALSE(index.find(hash(absent), [&](std::uint32_t n) { return keys[n] == absent; }));
    EXPECT_FALSE(index.find(42, [&](std::uint32_t n) { return keys[n] == absent; }));
}

}  // namespace
}  // namespace zorbits

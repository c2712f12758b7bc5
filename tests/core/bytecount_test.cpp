/*
 * Checks the text byteCount gives for a size: units go by thousands, KB takes no decimals, MB up
 * to one and larger units up to two, with trailing zeros dropped.
 */
#include "zorbits/core/bytecount.h"

#include <gtest/gtest.h>

#include <limits>

namespace zorbits {
namespace {

TEST(ByteCountTest, DecimalUnitsChosenByMagnitude) {
    // Halves round up: 1499 is 1.499 and gives "1 KB", while 1500 gives "2 KB".
    const std::vector<std::pair<std::int64_t, std::string>> cases{
        {0, "Zero KB"},
        {1, "1 byte"},
        {2, "2 bytes"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {1500, "2 KB"},
        {999499, "999 KB"},
        {999999, "1 MB"},  // rounds up into the next unit, never "1000 KB"
        {1000000, "1 MB"},
        {48200000, "48.2 MB"},
        {48249999, "48.2 MB"},
        {500000000, "500 MB"},
        {1230000000, "1.23 GB"},
        {1500000000, "1.5 GB"},
        {2000000000, "2 GB"},
        {1234567890123, "1.23 TB"},
        {-300000000, "-300 MB"},
        {-1, "-1 byte"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(byteCount(bytes), text) << bytes;
}

TEST(ByteCountTest, ExtremesDoNotOverflow) {
    EXPECT_EQ(byteCount(std::numeric_limits<std::int64_t>::max()), "9.22 EB");
    // The minimum's magnitude is one more than the maximum, so plain negation would overflow.
    EXPECT_EQ(byteCount(std::numeric_limits<std::int64_t>::min()), "-9.22 EB");
}

}  // namespace
}  // namespace zorbits

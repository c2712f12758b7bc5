#include "zorbits/core/compact_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zorbits {
namespace {

// Texts on both sides of the inside limit, one with a NUL inside and one far longer.
std::vector<std::string> samples() {
    return {"", "a", std::string(11, 'x'), std::string(12, 'y'), std::string("nul\0inside", 10),
            std::string(4000, 'z'), "Stéphane Grappelli"};
}

TEST(CompactText, KeepsEveryTextThroughCopiesMovesAndAssignments) {
    for (const std::string& s : samples()) {
        SCOPED_TRACE(s.size());
        CompactText t(s);
        EXPECT_EQ(t.view(), s);
        EXPECT_EQ(t.size(), s.size());
        EXPECT_EQ(t.empty(), s.empty());
        EXPECT_EQ(t.data()[s.size()], '\0');

        CompactText copy = t;
        EXPECT_EQ(copy, t);
        EXPECT_NE(copy.data(), t.data());  // deep
        CompactText moved = std::move(copy);
        EXPECT_EQ(moved.str(), s);
        EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from text is empty

        // Onto every other size, and onto itself.
        for (const std::string& other : samples()) {
            CompactText target(other);
            target = t;
            EXPECT_EQ(target.view(), s);
            target = std::string_view(target);
            EXPECT_EQ(target.view(), s);
            target = CompactText(other);
            EXPECT_EQ(target.view(), other);
        }
        CompactText& self = t;
        t = self;
        EXPECT_EQ(t.view(), s);
    }
}

}  // namespace
}  // namespace zorbits

#include "zorbits/core/text.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zorbits {
namespace {

TEST(LocalizedStandardCompareTest, NumericCaseInsensitiveOrder) {
    // CI runs under the C locale: it must behave like ICU's root locale.
    std::vector<std::string> names{"Track 10", "beta", "Track 2", "Alpha", "alpha", "Éclair", "eclair", "Zed"};
    std::stable_sort(names.begin(), names.end(), localizedStandardLess);
    const std::vector<std::string> expected{"Alpha", "alpha", "beta", "eclair", "Éclair", "Track 2", "Track 10", "Zed"};
    EXPECT_EQ(names, expected);
    EXPECT_LT(localizedStandardCompare("alpha", "Beta"), 0);
    EXPECT_EQ(localizedStandardCompare("ABBA", "abba"), 0);
    EXPECT_LT(localizedStandardCompare("Track 9", "Track 10"), 0);
}

TEST(LocalizedContainsTest, IgnoresCaseAndAccents) {
    EXPECT_TRUE(localizedContains("Beyoncé", "beyonce"));
    EXPECT_TRUE(localizedContains("Mötley Crüe", "MOT"));
    EXPECT_TRUE(localizedContains("Ølvis", "olvis"));
    EXPECT_TRUE(localizedContains("anything", ""));
    EXPECT_FALSE(localizedContains("Beatles", "stones"));
}

TEST(PathCompareTest, CodePointOrderOfNfcTexts) {
    const std::string composed = "Caf\u00e9";     // é as one scalar
    const std::string decomposed = "Cafe\u0301";  // e + combining acute
    EXPECT_EQ(pathCompare(composed, decomposed), 0);
    EXPECT_EQ(nfc(decomposed), composed);
    EXPECT_LT(pathCompare("B", "a"), 0);  // case-sensitive, code-point order
    EXPECT_GT(pathCompare("Caf\u00e9", "Cafz"), 0);  // U+00E9 is above "z"
}

TEST(LowercasedTest, FullUnicodeLowerCasing) {
    EXPECT_EQ(lowercased("ABC def"), "abc def");
    EXPECT_EQ(lowercased("ÉCOLE"), "école");
    EXPECT_EQ(lowercased("ΣΊΣΥΦΟΣ"), "σίσυφος");  // final sigma
    EXPECT_EQ(lowercased("\u0130"), "i\u0307");  // dotted capital I expands
}

TEST(GraphemesTest, UserPerceivedCharacters) {
    EXPECT_EQ(graphemes("ab\r\nc"), (std::vector<std::string_view>{"a", "b", "\r\n", "c"}));
    EXPECT_EQ(graphemes("e\u0301x"), (std::vector<std::string_view>{"e\u0301", "x"}));
    EXPECT_EQ(graphemes("\U0001F469\u200D\U0001F467").size(), 1u);  // a ZWJ family is one character
    EXPECT_TRUE(graphemes("").empty());
}

}  // namespace
}  // namespace zorbits

/*
 * Tests the comparing, searching, lower-casing and splitting of text, with ICU as the reference
 * for lower-casing and for character boundaries. The code under test has quick ways for simple
 * input: eight ASCII bytes at once, scalars mapped one by one, scalars taken as whole characters.
 * The sweeps run these over each byte value or over the scalars from U+0080 up, and compare them
 * with a plain or full calculation. utf8 builds the samples for the sweeps.
 */
#include "zorbits/core/text.h"

#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace zorbits {
namespace {

TEST(LocalizedStandardCompareTest, NumericCaseInsensitiveOrder) {
    // CI runs under the C locale: it must behave like ICU's root locale.
    std::vector<std::string> names{"Track 10", "beta", "Track 2", "Alpha", "alpha", "Éclair", "eclair", "Zed"};
    // "Alpha" and "alpha" compare equal, so only a stable sort keeps them in their input order.
    // "Éclair" moves behind "eclair" although it comes first in the input, so accents do decide
    // between otherwise equal names.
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

TEST(LocalizedSearchTest, OneQueryManyTextsAsLocalizedContains) {
    const std::vector<std::string> texts = {"Beyoncé", "Mötley Crüe", "Straße", "", "Beatles", "beyonce knowles", "Ølvis"};
    for (const std::string query : {"beyonce", "MOT", "strasse", "", "olvis", "stones", "e"}) {
        // One search object serves all the texts, so a match must leave nothing behind that
        // changes the next answer.
        LocalizedSearch search(query);
        for (const auto& text : texts) {
            EXPECT_EQ(search.matches(text), localizedContains(text, query)) << text << " / " << query;
            // Each byte becomes one UTF-16 unit, which is the same text only for ASCII; an é would
            // turn into two wrong units.
            const std::u16string wide(text.begin(), text.end());  // ASCII texts only below
            if (isAscii(text)) {
                EXPECT_EQ(search.matches(std::u16string_view(wide)), localizedContains(text, query));
            }
        }
    }
}

TEST(PathCompareTest, CodePointOrderOfNfcTexts) {
    const std::string composed = "Caf\u00e9";     // é as one scalar
    const std::string decomposed = "Cafe\u0301";  // e + combining acute
    // The raw bytes differ here, C3 A9 against 65 CC 81; the two are equal only because both are
    // compared in NFC.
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

TEST(LowercasedTest, AsciiLettersAWordAtATime) {
    // Every byte in every place of a word, beside bytes on either side of A-Z and a-z.
    const auto oneByte = [](std::uint64_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    // The neighbours are the values just inside and just outside the letter ranges, so a carry
    // from one byte into the next would show as a wrong neighbour.
    const std::uint64_t around = 0x5b5a41407a61605bULL;  // "[`az@AZ[" from the low byte up
    for (std::uint64_t b = 0; b < 256; ++b) {
        for (int lane = 0; lane < 8; ++lane) {
            // Clears one byte of the pattern and puts b there. With b = 0x41 in lane 0, the lowest
            // byte changes from 0x5b to 0x41 and is expected as 0x61.
            const std::uint64_t word = (around & ~(0xffULL << (8 * lane))) | b << (8 * lane);
            std::uint64_t expected = 0;
            for (int k = 0; k < 8; ++k) expected |= oneByte(word >> (8 * k) & 0xff) << (8 * k);
            ASSERT_EQ(lowerAsciiWord(word), expected) << b << " in byte " << lane;
        }
    }
    EXPECT_EQ(lowercased("THE QUICK BROWN FOX @[`{ JUMPS"), "the quick brown fox @[`{ jumps");
    EXPECT_EQ(lowercased("\u00c9COLE NORMALE SUP\u00c9RIEURE"), "\u00e9cole normale sup\u00e9rieure");
}

TEST(LowercasedTest, AppendingLeavesTheTextAsItWasWhereTheWholeTextDecides) {
    struct Row {
        const char* text;
        bool appended;
        const char* after;
    };
    // A refusal must leave out exactly as it was, even when letters before the difficult one could
    // have been appended: "AB\xff" must not leave "keepab". Sigma depends on its neighbours,
    // U+0130 becomes two scalars, and \xff is not UTF-8. The empty text counts as a success that
    // adds nothing.
    for (const Row& row : {Row{"\u00c0B \u0414", true, "keep\u00e0b \u0434"}, Row{"A\u03a3", false, "keep"},
                           Row{"\u0130X", false, "keep"}, Row{"AB\xff", false, "keep"}, Row{"", true, "keep"}}) {
        std::string out = "keep";
        EXPECT_EQ(appendLowercasedScalars(out, row.text), row.appended) << row.text;
        EXPECT_EQ(out, row.after) << row.text;
    }
}

std::string utf8(char32_t c) {
    std::string out;
    icu::UnicodeString(static_cast<UChar32>(c)).toUTF8String(out);
    return out;
}

// The reference answer: ICU maps the whole text at once, so it sees the context of each letter.
// The status is checked with EXPECT because a fatal ASSERT cannot be used in a function that
// returns a value.
std::string icuLower(const std::string& text) {
    std::string out;
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text), sink, nullptr, status);
    EXPECT_TRUE(U_SUCCESS(status));
    return out;
}

TEST(LowercasedTest, AgreesWithFullCaseMappingOnEveryScalar) {
    // lowercased maps most scalars one by one; ICU's full mapping of the whole text is
    // the rule. Every scalar is checked, in runs between capital letters (the context
    // that final sigma looks at).
    std::string run;
    auto check = [&run] {
        ASSERT_EQ(lowercased(run), icuLower(run)) << run;
        run.clear();
    };
    for (char32_t c = 0x80; c <= 0x10ffff; ++c) {
        // Surrogates are not scalars and have no UTF-8 form.
        if (c >= 0xd800 && c <= 0xdfff) continue;
        run += utf8(c);
        run += (c % 3 == 0) ? "A" : "";
        if (c % 512 == 0) check();
    }
    // Runs end at multiples of 512, and 0x10ffff is not one, so the last 511 code points are still
    // waiting here.
    check();
    // Cases the sweep cannot reach: sigma alone, at the end of a word and before a space, and
    // malformed bytes, several of them followed by a capital É that must still come out as ICU has
    // it.
    for (const std::string text : {"\u03a3", "A\u03a3", "A\u03a3 b", "\u0130stanbul", "x\xff\u00c9", "\xc3", "\xed\xa0\x80\u00c9",
                                   "\xc0\xaf\u00c9", "\xf4\x90\x80\x80\u00c9", "\xe2\x82\u00c9"})
        EXPECT_EQ(lowercased(text), icuLower(text)) << text;
}

TEST(GraphemesTest, ScalarsAreCharactersOnlyWhereTheBreakIteratorAgrees) {
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    ASSERT_TRUE(U_SUCCESS(status));
    // Counts the characters ICU sees: the iterator starts at the beginning of the text, and each
    // step before DONE ends one character.
    auto icuCharacters = [&](const std::string& text) {
        UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
        iterator->setText(ut, status);
        std::size_t n = 0;
        while (iterator->next() != icu::BreakIterator::DONE) ++n;
        utext_close(ut);
        return n;
    };
    std::size_t simple = 0;
    for (char32_t c = 0x80; c <= 0x10ffff; ++c) {
        if (c >= 0xd800 && c <= 0xdfff) continue;
        const std::string s = utf8(c);
        // Only a yes is checked against ICU. A no just means that the quick way is not open to
        // this scalar.
        if (!scalarsAreCharacters(s)) continue;
        ++simple;
        // Beside itself, its neighbours when they qualify too, ASCII and CR LF.
        std::string text = "a" + s + s + "\r\n" + s + " " + s + "\t" + s + "\u00e9" + s + "\u5742";
        // The text holds a, s, s, CR LF as one, s, space, s, tab, s, é, s and U+5742, which makes
        // 12. Each neighbour that qualifies adds itself and one more s.
        std::size_t characters = 12;
        for (const char32_t n : {c - 1, c + 1}) {
            if (!scalarsAreCharacters(utf8(n))) continue;
            text += utf8(n) + s;
            characters += 2;
        }
        ASSERT_TRUE(scalarsAreCharacters(text));
        ASSERT_EQ(icuCharacters(text), characters) << std::hex << static_cast<std::uint32_t>(c);
        ASSERT_EQ(graphemes(text).size(), characters);
    }
    // Without this, a function that always said no would pass the sweep with nothing compared.
    EXPECT_GT(simple, 20000u);
    // U+1F600 is a single character and is still refused: the function may say no where the count
    // would be right, but not yes where it would be wrong.
    for (const char* text : {"\u00ad", "e\u0301", "\U0001F600", "\xff", "\xc0\xaf", "\xed\xa0\x80", "\u0085", "\u200d"})
        EXPECT_FALSE(scalarsAreCharacters(text)) << text;
    EXPECT_TRUE(scalarsAreCharacters("Caf\u00e9\r\n\u5742\u2014"));
}

TEST(GraphemesTest, UserPerceivedCharacters) {
    EXPECT_EQ(graphemes("ab\r\nc"), (std::vector<std::string_view>{"a", "b", "\r\n", "c"}));
    EXPECT_EQ(graphemes("e\u0301x"), (std::vector<std::string_view>{"e\u0301", "x"}));
    EXPECT_EQ(graphemes("\U0001F469\u200D\U0001F467").size(), 1u);  // a ZWJ family is one character
    EXPECT_TRUE(graphemes("").empty());
}

}  // namespace
}  // namespace zorbits

/*
 * Checks the UTF-8 helpers: mending broken text, decoding and encoding single scalars, and reading
 * names whose bytes are not UTF-8. Broken input has two treatments. validUtf8 and makeValidUtf8
 * put U+FFFD in place of the broken parts, which loses the bytes, while fileNameText reads the
 * whole name as Latin-1, which keeps them apart. Text that is already valid must come back
 * unchanged from both.
 */
#include "zorbits/core/utf8.h"

#include <gtest/gtest.h>

namespace zorbits {
namespace {

// U+FFFD, the replacement character, as UTF-8.
const std::string kFffd = "\xEF\xBF\xBD";

// A sequence that starts well and is cut short counts as one broken part: E2 82 before "x" gives
// one replacement. Where the second byte can never follow the first, each byte is a part of its
// own: A0 cannot follow ED, so ED A0 80 gives three.
TEST(Utf8, MendsEachBrokenPartIntoOneReplacementCharacter) {
    const struct {
        const char* what;
        std::string text;
        std::string mended;  // what validUtf8 makes of it; the text itself when it is valid
    } cases[] = {
        {"empty", "", ""},
        {"ASCII", "Cafe au lait, more than 16 bytes", "Cafe au lait, more than 16 bytes"},
        {"NUL is a character", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"two bytes", "Caf\xC3\xA9", "Caf\xC3\xA9"},
        {"three bytes", "\xE2\x82\xAC 5", "\xE2\x82\xAC 5"},
        {"four bytes", "\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"},
        {"the last scalar", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"the last before the surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
        {"a Latin-1 byte", "Caf\xE9.mp3", "Caf" + kFffd + ".mp3"},
        {"a stray continuation", "a\x80" "b", "a" + kFffd + "b"},
        {"two bytes cut short", "ab\xC3", "ab" + kFffd},
        {"three bytes cut short", "\xE2\x82" "x", kFffd + "x"},
        {"four bytes cut short at the end", "x\xF0\x9F\x8E", "x" + kFffd},
        {"overlong two bytes", "\xC0\xAF", kFffd + kFffd},
        {"overlong three bytes", "\xE0\x80\xAF", kFffd + kFffd + kFffd},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", kFffd + kFffd + kFffd + kFffd},
        {"a high surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
        {"a low surrogate", "\xED\xBF\xBF", kFffd + kFffd + kFffd},
        {"past U+10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
        {"a five-byte form", "\xF8\x88\x80\x80\x80", kFffd + kFffd + kFffd + kFffd + kFffd},
        {"0xFE and 0xFF", "\xFE\xFF", kFffd + kFffd},
        {"broken inside a long ASCII run", std::string(20, 'a') + "\xFF" + std::string(20, 'b'),
         std::string(20, 'a') + kFffd + std::string(20, 'b')},
        {"valid after broken", "\xFF\xC3\xA9\xF0\x9F\x8E\xB5", kFffd + "\xC3\xA9\xF0\x9F\x8E\xB5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(validUtf8(c.text), c.mended);
        // A row is valid exactly when mending changes nothing, so the table needs no separate
        // flag.
        EXPECT_EQ(isValidUtf8(c.text), c.text == c.mended);
        EXPECT_TRUE(isValidUtf8(validUtf8(c.text)));
        std::string inPlace = c.text;
        makeValidUtf8(inPlace);
        EXPECT_EQ(inPlace, c.mended);
    }
}

TEST(Utf8, DecodesOneSequenceAndRoundTripsEveryScalarItEncodes) {
    char32_t scalar = 0;
    // The result is the length of the sequence that starts at the offset, here four bytes from
    // offset 1; 0 means that none starts there.
    EXPECT_EQ(utf8SequenceAt("x\xF0\x9F\x8E\xB5", 1, &scalar), 4u);
    EXPECT_EQ(scalar, U'\U0001F3B5');
    EXPECT_EQ(utf8SequenceAt("x\xF0\x9F\x8E\xB5", 2), 0u);  // inside the sequence
    EXPECT_EQ(utf8SequenceAt("x", 1), 0u);                  // past the end
    // The values lie where the encoded length changes (7F and 80, 7FF and 800, FFFF and 10000) and
    // on both sides of the surrogates.
    for (char32_t c : {U'\0', U'\x7F', U'\x80', U'\x7FF', U'\x800', U'\xD7FF', U'\xE000', U'\xFFFD', U'\xFFFF',
                       U'\U00010000', U'\U0010FFFF'}) {
        std::string text;
        appendUtf8(text, c);
        char32_t back = 0;
        EXPECT_EQ(utf8SequenceAt(text, 0, &back), text.size()) << static_cast<std::uint32_t>(c);
        EXPECT_EQ(back, c);
    }
}

TEST(Utf8, FileNamesThatAreNotUtf8AreReadAsLatin1) {
    // In the third row C3 A9 would be a valid é by itself, but the lone E9 at the end spoils the
    // name, so C3 and A9 are each converted too.
    const std::pair<std::string, std::string> names[] = {
        {"Caf\xC3\xA9", "Caf\xC3\xA9"},                                  // UTF-8 stays
        {"Caf\xE9", "Caf\xC3\xA9"},                                      // Latin-1 é
        {"\xC3\xA9t\xE9", "\xC3\x83\xC2\xA9t\xC3\xA9"},                  // not UTF-8 as a whole: every byte Latin-1
        {"\x80\xFF", "\xC2\x80\xC3\xBF"},
        {"", ""},
    };
    for (const auto& [name, text] : names) {
        EXPECT_EQ(fileNameText(name), text) << text;
        EXPECT_TRUE(isValidUtf8(fileNameText(name)));
    }
    EXPECT_EQ(latin1ToUtf8("\xE9t\xE9"), "\xC3\xA9t\xC3\xA9");
    // A path is read name by name, so its UTF-8 folders stay as they are.
    EXPECT_EQ(pathText("/home/Jos\xC3\xA9/Caf\xE9.mp3"), "/home/Jos\xC3\xA9/Caf\xC3\xA9.mp3");
    EXPECT_EQ(pathText("/music/ok.mp3"), "/music/ok.mp3");
    // The relative start and the slash at the end survive; only the name between the slashes is
    // converted.
    EXPECT_EQ(pathText("rel/\xFF/"), "rel/\xC3\xBF/");
}

}  // namespace
}  // namespace zorbits

/*
 * Checks two functions that tame text: cutToBytes shortens it to a number of bytes without
 * splitting a UTF-8 character, and escapedControls makes control characters, direction marks and
 * broken bytes visible.
 */
#include "zorbits/core/outside_text.h"

#include <gtest/gtest.h>

namespace zorbits {
namespace {

// A character that does not fit whole is dropped: "ab" and a two-byte é cut at 3 give "ab", and
// the four-byte note after "a" needs a limit of 5.
TEST(OutsideText, CutsOnACharacterBoundary) {
    const std::string e = "\xC3\xA9";       // é, two bytes
    const std::string g = "\xF0\x9F\x8E\xB5";  // a musical note, four bytes
    const struct {
        std::string text;
        std::size_t max;
        std::string expected;
    } cases[] = {
        {"Pixel", 255, "Pixel"},
        {"Pixel", 3, "Pix"},
        {"ab" + e, 3, "ab"},
        {"ab" + e, 4, "ab" + e},
        {"a" + g + "b", 4, "a"},
        {"a" + g + "b", 5, "a" + g},
        {std::string(300, 'x'), 255, std::string(255, 'x')},
        {"", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(cutToBytes(c.text, c.max), c.expected) << c.text.substr(0, 20) << " " << c.max;
    std::string many;
    for (int i = 0; i < 200; ++i) many += e;
    // The 400 bytes are all two-byte characters, so the odd limit of 255 steps back to 254.
    EXPECT_EQ(cutToBytes(many, 255).size(), 254u);
}

TEST(OutsideText, ControlCharactersAreShownEscaped) {
    const std::pair<std::string, std::string> cases[] = {
        {"Pixel 8", "Pixel 8"},
        {"Bj\xC3\xB6rk \xF0\x9F\x8E\xB5", "Bj\xC3\xB6rk \xF0\x9F\x8E\xB5"},
        {"a\x1B]0;owned\x07" "b", "a\\x1B]0;owned\\x07b"},
        {"line\nnext\r\t", "line\\x0Anext\\x0D\\x09"},
        {"del\x7F", "del\\x7F"},
        {"csi\xC2\x9B" "31m", "csi\\u009B31m"},  // the one-character escape introducer
        {"nbsp\xC2\xA0ok", "nbsp\xC2\xA0ok"},
        {"bad\xFF\xC3", "bad\\xFF\\xC3"},
        {"over\xC0\xAF", "over\\xC0\\xAF"},  // an overlong "/"
        // Direction overrides, embeddings, isolates and marks: "Pixel" shown as "lexiP"
        {"\xE2\x80\xAEPixel\xE2\x80\xAC", "\\u202EPixel\\u202C"},
        {"a\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAD" "b", "a\\u202A\\u202B\\u202Db"},
        {"\xE2\x81\xA6x\xE2\x81\xA7y\xE2\x81\xA8z\xE2\x81\xA9", "\\u2066x\\u2067y\\u2068z\\u2069"},
        {"\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", "\\u200E\\u200F\\u061C"},
        // Neighbours that are not controls stay: a zero-width joiner, an Arabic letter
        {"\xE2\x80\x8D\xE2\x80\xAF\xD8\xB9", "\xE2\x80\x8D\xE2\x80\xAF\xD8\xB9"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(escapedControls(text), expected) << expected;
}

}  // namespace
}  // namespace zorbits

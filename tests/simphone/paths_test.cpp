/*
 * Pins which names the simulated phone takes from the computer and which it refuses. The two name
 * checks return nullopt for a good name, otherwise the exact reason as text, so each refusal is
 * tied to its own rule. ContentRange::parse is held to one strict spelling of the header.
 */
#include "simphone/paths.h"
#include "simphone/phone_store.h"

#include <gtest/gtest.h>

namespace zorbits::simphone {
namespace {

TEST(PhonePath, RefusesWhatCouldLeaveTheMusicFolderOrBreakIt) {
    // The NUL case passes its length of 8, since a plain literal would end at the NUL and test the
    // harmless "A/x". The 256-byte name is one byte over the limit; 255 is accepted below.
    const struct {
        std::string path;
        std::string why;
    } refused[] = {
        {"", "empty path"},
        {"/etc/passwd", "absolute path"},
        {"../x.mp3", "\"..\" component"},
        {"A/../../x.mp3", "\"..\" component"},
        {"A/./x.mp3", "\".\" component"},
        {".", "\".\" component"},
        {"A//x.mp3", "empty component"},
        {"A/", "empty component"},
        {"A\\..\\x.mp3", "backslash in path"},
        {std::string("A/x\0.mp3", 8), "control character in path"},
        {"A/x\n.mp3", "control character in path"},
        {"A/" + std::string(256, 'n'), "name too long"},
    };
    for (const auto& c : refused) EXPECT_EQ(phonePathProblem(c.path), c.why) << c.path;
}

TEST(PhonePath, AcceptsDotsInsideNamesAndUnicode) {
    for (const std::string& path : std::vector<std::string>{"Artist/Album/01 Wait... What.mp3", "..hidden/.x/a..b", "a",
                                                            "Björk/Homogenic/01 Hunter.m4a", "A/" + std::string(255, 'n')})
        EXPECT_EQ(phonePathProblem(path), std::nullopt) << path;
}

TEST(PlainName, IsOneComponent) {
    EXPECT_EQ(plainNameProblem("0123456789ABCDEF"), std::nullopt);
    EXPECT_EQ(plainNameProblem("a/b"), "slash in name");
    EXPECT_EQ(plainNameProblem(".."), "\"..\" component");
    EXPECT_EQ(plainNameProblem(""), "empty name");
}

// Both ends are inclusive, so 4-9/10 is the last six bytes of a ten-byte file. The twenty-digit
// number does not fit in 64 bits and must fail, not wrap.
TEST(ContentRangeParse, TakesOnlyThePlainForm) {
    const auto r = ContentRange::parse("bytes 4-9/10");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first, 4);
    EXPECT_EQ(r->last, 9);
    EXPECT_EQ(r->size, 10);
    for (const char* bad : {"bytes 4-9", "bytes -4-9/10", "bytes 4-9/*", "bytes */10", "bytes 4 -9/10", "byte 4-9/10",
                            "bytes 4-9/10 ", "bytes +4-9/10", "bytes 99999999999999999999-1/2", ""})
        EXPECT_FALSE(ContentRange::parse(bad)) << bad;
}

}  // namespace
}  // namespace zorbits::simphone

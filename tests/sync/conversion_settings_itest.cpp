/*
 * Checks that conversion choices and the cache limit live in a file that several objects and
 * processes can share. The tests cover the defaults before a file exists, reading back through a
 * second object, damaged content, and changes made at once by forked processes. Each test has its
 * own temporary folder, so no state passes between them.
 */
#include "zorbits/sync/conversion_settings.h"

#include "support/forked.h"
#include "support/temp_dir.h"
#include "zorbits/core/error.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>

namespace zorbits {
namespace {

std::string text(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ConversionSettings, PerPhoneChoicesAndTheLimitLiveInAFileOfTheirOwn) {
    test::TempDir tmp;
    const auto folder = tmp / "store";
    ConversionSettings settings(folder);
    EXPECT_FALSE(settings.converts("phone-a"));
    EXPECT_EQ(settings.cacheLimit(), 5'000'000'000);
    // Constructing and reading must leave the disk alone; the folder comes with the first change.
    EXPECT_FALSE(std::filesystem::exists(folder));

    settings.setConverts("phone-a", true);
    settings.setConverts("phone-b", true);
    settings.setConverts("phone-b", false);
    settings.setCacheLimit(800'000'000);
    const ConversionSettings again(folder);  // as another process reads it
    EXPECT_TRUE(again.converts("phone-a"));
    EXPECT_FALSE(again.converts("phone-b"));
    EXPECT_EQ(again.cacheLimit(), 800'000'000);
    struct stat st{};
    ASSERT_EQ(::stat((folder / "conversion.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(folder / "phones.json"));
}

TEST(ConversionSettings, ADamagedFileReadsAsOffAndIsSetAsideOnTheNextChange) {
    test::TempDir tmp;
    // Three cases parse as JSON but hold a wrong element, a wrong top level or a negative limit;
    // the last is cut off and doesn't parse at all.
    for (const char* damaged : {"{\"phones\": [1]}", "[]", "{\"cacheLimit\": -5}", "{\"phones\": [\"a\""}) {
        std::filesystem::create_directories(tmp / "store");
        // The unnamed stream closes at the end of this statement, so the text is on disk before
        // the settings are read.
        std::ofstream(tmp / "store" / "conversion.json") << damaged;
        ConversionSettings settings(tmp / "store");
        EXPECT_FALSE(settings.converts("a")) << damaged;
        EXPECT_EQ(settings.cacheLimit(), 5'000'000'000) << damaged;
        settings.setConverts("a", true);
        EXPECT_TRUE(settings.converts("a"));
        EXPECT_EQ(text(tmp / "store" / "conversion.json.damaged"), damaged);
        std::filesystem::remove_all(tmp / "store");
    }
}

// The command line's `select --convert` and the desktop app change the file from two
// processes: each change is read, made and written under the file's lock, so neither
// loses the other's.
TEST(ConversionSettings, ProcessesChangingOtherPhonesKeepEveryChange) {
    test::TempDir tmp;
    const auto folder = tmp / "store";
    constexpr int kProcesses = 4, kEach = 15;
    ASSERT_EQ(test::runForked(kProcesses,
                              [&](int c) {
                                  ConversionSettings mine(folder);
                                  for (int i = 0; i < kEach; ++i)
                                      mine.setConverts("p" + std::to_string(c) + "-" + std::to_string(i), true);
                                  // Switching one phone off again also puts a removal into the
                                  // race: of the 4 * 15 = 60 names, 4 must end off and 56 on.
                                  mine.setConverts("p" + std::to_string(c) + "-0", false);
                              }),
              0);
    const ConversionSettings settings(folder);
    for (int c = 0; c < kProcesses; ++c)
        for (int i = 0; i < kEach; ++i)
            EXPECT_EQ(settings.converts("p" + std::to_string(c) + "-" + std::to_string(i)), i != 0) << c << "-" << i;
    EXPECT_TRUE(std::filesystem::exists(folder / "conversion.json.lock"));
}

}  // namespace
}  // namespace zorbits

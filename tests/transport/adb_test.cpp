/*
 * Tests the text parsing of ADB on literal strings and its choice of an executable on files made
 * for the purpose. The parsing tests are tables of input and expected result, passed straight to
 * the static functions. The locating tests share a fixture whose map stands in for the environment
 * and whose temporary directory holds the candidate files, so each test sets up both before it
 * asks for a path.
 */
#include "zorbits/core/error.h"
#include "zorbits/transport/adb.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sys/stat.h>

namespace zorbits {
namespace {

using Device = ADB::Device;

TEST(AdbDevices, ParsesTheToolsListing) {
    struct Case {
        const char* name;
        std::string output;
        std::vector<Device> devices;
    };
    // An absent model column gives nullopt, while a bare "model:" gives an empty string.
    // Underscores in a model become spaces, so Big_Phone_2 reads as "Big Phone 2". The first line
    // is dropped unread, even when it looks like a device.
    const std::vector<Case> cases = {
        {"a ready device with its columns",
         "List of devices attached\nR58M123 device usb:1-1 product:big model:Big_Phone_2 device:big transport_id:3\n\n",
         {{"R58M123", "device", "Big Phone 2"}}},
        {"tab-separated, unauthorized, no model",
         "List of devices attached\nemulator-5554\tunauthorized usb:2-1 transport_id:1\n",
         {{"emulator-5554", "unauthorized", std::nullopt}}},
        {"only the heading", "List of devices attached\n\n", {}},
        {"empty output", "", {}},
        {"a single field is skipped", "List\nlonely\nA device\n", {{"A", "device", std::nullopt}}},
        {"the first line goes whatever it says", "X device model:First\nY offline model:Y_1\n",
         {{"Y", "offline", "Y 1"}}},
        {"runs of blanks count as one", "List\n\n  Z  \t device   model:  \n", {{"Z", "device", ""}}},
        {"the first model column counts", "List\nQ device model:One model:Two\n", {{"Q", "device", "One"}}},
        {"keeps the tool's order", "List\nb device\na device\n",
         {{"b", "device", std::nullopt}, {"a", "device", std::nullopt}}},
    };
    // The case's name is printed on failure, since the loop's line alone would not tell which row
    // broke.
    for (const auto& c : cases) EXPECT_EQ(ADB::parseDevices(c.output), c.devices) << c.name;
}

TEST(AdbForward, ReadsOnlyAPlainPortNumber) {
    // Blanks around the number and one leading plus are accepted, so "  +8080 \r\n" gives 8080.
    // The range is 1 to 65535, and a number too big for an int must give nullopt, not a wrapped
    // value.
    const std::map<std::string, std::optional<int>> cases = {
        {"41234\n", 41234}, {"  +8080 \r\n", 8080}, {"1", 1}, {"65535", 65535},
        {"", std::nullopt}, {"\n", std::nullopt}, {"-5", std::nullopt}, {"0", std::nullopt},
        {"65536", std::nullopt}, {"99999999999", std::nullopt}, {"12 34", std::nullopt}, {"0x10", std::nullopt},
        {"port 5", std::nullopt}, {"+", std::nullopt},
    };
    for (const auto& [output, port] : cases) EXPECT_EQ(ADB::parseForwardPort(output), port) << output;
}

TEST(Utf8Lossy, KeepsValidTextAndReplacesEachBadByte) {
    EXPECT_EQ(utf8Lossy("plain"), "plain");
    // The literals are split before "e" because a hex escape takes every hex digit that follows
    // it.
    EXPECT_EQ(utf8Lossy("Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x8E\xB5"), "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x8E\xB5");
    EXPECT_EQ(utf8Lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(utf8Lossy("\xC3"), "\xEF\xBF\xBD");                           // cut short
    // One replacement character (EF BF BD) stands for each bad byte, not for each sequence: two
    // here, three for the surrogate below.
    EXPECT_EQ(utf8Lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");           // overlong
    EXPECT_EQ(utf8Lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
    // The explicit length keeps the zero byte; without it both strings would end at "a".
    EXPECT_EQ(utf8Lossy(std::string("a\0b", 3)), std::string("a\0b", 3));
}

class AdbLocate : public ::testing::Test {
protected:
    std::string executable(const std::string& relative) {
        const auto path = dir / relative;
        std::filesystem::create_directories(path.parent_path());
        // The temporary stream closes at the end of this statement, so the script is written
        // before its mode is set.
        std::ofstream(path) << "#!/bin/sh\n";
        ::chmod(path.c_str(), 0755);
        return path.string();
    }
    ADB::GetEnv env() const {
        // The lambda holds the fixture and reads vars at each call, so later changes are seen. The
        // pointer it returns lasts only while that entry is unchanged.
        return [this](const char* name) -> const char* {
            auto it = vars.find(name);
            return it == vars.end() ? nullptr : it->second.c_str();
        };
    }
    test::TempDir dir;
    std::map<std::string, std::string> vars;
};

TEST_F(AdbLocate, CandidatesComeInTheirOrder) {
    vars = {{"ZORBITS_ADB", "/x/adb"}, {"ANDROID_HOME", "/sdk/"}, {"ANDROID_SDK_ROOT", "/root-sdk"}, {"HOME", "/h"}};
    // Candidates are listed whether or not they exist, and joined as plain text: "/sdk/" keeps its
    // slash and yields "/sdk//platform-tools/adb".
    EXPECT_EQ(ADB::candidates(env(), std::filesystem::path("/app/bin")),
              (std::vector<std::string>{"/x/adb", "/app/bin/adb", "/sdk//platform-tools/adb",
                                        "/root-sdk/platform-tools/adb", "/h/Library/Android/sdk/platform-tools/adb",
                                        "/opt/homebrew/bin/adb", "/usr/local/bin/adb",
                                        "/h/Android/Sdk/platform-tools/adb", "/usr/bin/adb"}));
}

TEST_F(AdbLocate, TheVariableWinsAndAMissingOneIsPassedOver) {
    vars["HOME"] = (dir / "home").string();
    const std::string sdk = executable("sdk/platform-tools/adb");
    vars["ANDROID_HOME"] = (dir / "sdk").string();
    const std::string mine = executable("mine/adb");
    vars["ZORBITS_ADB"] = mine;
    EXPECT_EQ(ADB::locate(env(), std::nullopt).path, mine);

    vars["ZORBITS_ADB"] = (dir / "missing").string();
    EXPECT_EQ(ADB::locate(env(), std::nullopt).path, sdk);

    // ANDROID_HOME still leads to a working file, so this shows that the given directory comes
    // before it.
    const std::string beside = executable("bin/adb");
    EXPECT_EQ(ADB::locate(env(), dir / "bin").path, beside);
}

TEST_F(AdbLocate, NoExecutableCandidateIsAdbNotFound) {
    std::filesystem::create_directories(dir / "folder");
    std::ofstream(dir / "plain") << "not executable";
    try {
        // The folder matters because directories usually carry execute bits too, so a check of
        // permission alone would accept it.
        ADB::locate(std::vector<std::string>{"", (dir / "folder").string(), (dir / "plain").string(),
                                             (dir / "missing").string()});
        FAIL() << "found one";
    } catch (const ZorbitsError& e) {
        EXPECT_TRUE(e.is<ZorbitsError::AdbNotFound>());
    }
    EXPECT_EQ(ADB::locate(std::vector<std::string>{(dir / "plain").string(), executable("x/adb")}).path,
              (dir / "x/adb").string());
}

}  // namespace
}  // namespace zorbits

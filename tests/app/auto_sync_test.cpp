// Which phones sync by themselves when they connect, beside the pairing store's files: the
// choice per phone, and the hold of a phone whose last sync the guard refused, which lasts
// until it is released or a later sync moves the phone's last sync time. A damaged file
// reads as nothing chosen, and the next change writes it afresh.
#include "zorbits/app/auto_sync.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace zorbits::app {
namespace {

using std::chrono::sys_seconds;

TEST(AutoSyncSettings, ChosenPerPhoneAndKeptAcrossReaders) {
    test::TempDir dir;
    EXPECT_FALSE(AutoSyncSettings(dir.path()).enabled("a1"));
    AutoSyncSettings(dir.path()).setEnabled("a1", true);
    AutoSyncSettings(dir.path()).setEnabled("b2", true);
    AutoSyncSettings(dir.path()).setEnabled("b2", false);
    const AutoSyncSettings later(dir.path());
    EXPECT_TRUE(later.enabled("a1"));
    EXPECT_FALSE(later.enabled("b2"));
    // The pairing store's own file is left alone.
    EXPECT_FALSE(std::filesystem::exists(dir / "phones.json"));
}

TEST(AutoSyncSettings, AHoldLastsUntilReleasedOrTheNextSyncGoesThrough) {
    test::TempDir dir;
    const AutoSyncSettings settings(dir.path());
    const sys_seconds synced{std::chrono::seconds{1798639500}};
    const sys_seconds later = synced + std::chrono::hours(1);
    const std::optional<sys_seconds> never;

    settings.hold("a1", synced);
    settings.hold("b2", never);
    EXPECT_TRUE(settings.held("a1", synced));
    EXPECT_FALSE(settings.held("a1", later));  // a sync since went through
    EXPECT_TRUE(settings.held("b2", never));
    EXPECT_FALSE(settings.held("b2", synced));
    EXPECT_FALSE(settings.held("c3", never));

    settings.release("a1");
    EXPECT_FALSE(settings.held("a1", synced));
    EXPECT_TRUE(settings.held("b2", never));
}

TEST(AutoSyncSettings, ADamagedFileReadsAsNothingChosen) {
    test::TempDir dir;
    for (const char* text : {"{", "[1]", "{\"phones\": [1]}", "{\"phones\": [\"a1\"], \"held\": {\"a1\": \"x\"}}"}) {
        std::ofstream(dir / AutoSyncSettings::kFileName, std::ios::trunc) << text;
        const AutoSyncSettings settings(dir.path());
        EXPECT_FALSE(settings.enabled("a1")) << text;
        EXPECT_FALSE(settings.held("a1", std::nullopt)) << text;
        settings.setEnabled("b2", true);
        EXPECT_TRUE(settings.enabled("b2")) << text;
    }
}

}  // namespace
}  // namespace zorbits::app

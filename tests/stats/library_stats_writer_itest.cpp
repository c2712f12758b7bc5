// The library's statistics writer against a real library database file: the phone's
// cursor kept with the plays it covers, shared by every pairing of the phone (a batch
// another pass already wrote, wholly or in part, is not written again, and two passes at
// once count each play once), and started afresh for a reinstalled app (a new key, or
// ids that went back).
#include "zorbits/stats/library_stats_writer.h"

#include "zorbits/library/database.h"
#include "zorbits/model/library.h"

#include "stats_phone.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

namespace zorbits {
namespace {

using test::play;

const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
constexpr std::uint64_t kSong = 0xAA;
const std::string kPhone = "phone-1";
const std::string kKey(64, 'a'), kNewKey(64, 'b');

class LibraryStatsWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        LibraryDatabase db(file);
        LibraryItem item;
        item.persistentId = kSong;
        item.title = "Song";
        item.location = dir / "song.mp3";
        db.putItem(item);
    }

    // Plays of the song with ids first..last.
    static std::vector<StatEvent> plays(std::int64_t first, std::int64_t last) {
        std::vector<StatEvent> out;
        for (std::int64_t id = first; id <= last; ++id) out.push_back(play(id, pidString(kSong), 1'600'000'000 + id));
        return out;
    }
    StatsWritten write(std::vector<StatEvent> events, std::int64_t from = 0, bool restarted = false,
                       const std::string& key = kKey) {
        const std::int64_t through = events.back().id;
        return LibraryStatsWriter(file, kPhone, key).write(StatBatch{std::move(events), through, from, restarted}, kNow);
    }
    std::int64_t playCount() { return LibraryDatabase(file, LibraryDatabase::Mode::readOnly).statistics(kSong)->playCount; }
    std::int64_t cursor(const std::string& key = kKey) { return LibraryStatsWriter::writtenThrough(file, kPhone, key); }

    test::TempDir dir;
    std::filesystem::path file = dir / "library.db";
};

TEST_F(LibraryStatsWriterTest, EventsAnotherPairingWroteAreNotWrittenAgain) {
    const StatsWritten first = write(plays(1, 12));
    EXPECT_EQ(first.events, 12);
    ASSERT_EQ(first.changes.size(), 1u);
    EXPECT_EQ(first.changes[0].plays, 12);
    EXPECT_EQ(cursor(), 12);

    // The other front end read the phone before the first acknowledged: all of it, or
    // only the older part, is held already; the cursor never goes back.
    for (std::int64_t last : {12, 10}) {
        const StatsWritten again = write(plays(1, last));
        EXPECT_EQ(again.events, 0) << last;
        EXPECT_TRUE(again.changes.empty()) << last;
        EXPECT_EQ(playCount(), 12) << last;
        EXPECT_EQ(cursor(), 12) << last;
    }
    // It read two more besides: only those count.
    const StatsWritten more = write(plays(1, 14));
    EXPECT_EQ(more.events, 2);
    ASSERT_EQ(more.changes.size(), 1u);
    EXPECT_EQ(more.changes[0].plays, 2);
    EXPECT_EQ(more.changes[0].lastPlayed, 1'600'000'014);
    EXPECT_EQ(playCount(), 14);
    EXPECT_EQ(cursor(), 14);
}

TEST_F(LibraryStatsWriterTest, TwoPassesAtOnceCountEachPlayOnce) {
    std::latch start(2);
    std::vector<StatsWritten> written(2);
    std::vector<std::thread> passes;
    for (int i = 0; i < 2; ++i)
        passes.emplace_back([&, i] {
            start.arrive_and_wait();
            written[static_cast<std::size_t>(i)] = write(plays(1, 10));
        });
    for (std::thread& t : passes) t.join();
    EXPECT_EQ(written[0].events + written[1].events, 10);
    EXPECT_EQ(playCount(), 10);
}

TEST_F(LibraryStatsWriterTest, AReinstalledAppStartsItsCursorAfresh) {
    write(plays(1, 30));
    ASSERT_EQ(playCount(), 30);

    // A new key: the cursor of the old install is not this one's.
    EXPECT_EQ(cursor(kNewKey), 0);
    EXPECT_EQ(write(plays(1, 10), 0, false, kNewKey).events, 10);
    EXPECT_EQ(playCount(), 40);
    EXPECT_EQ(cursor(kNewKey), 10);

    // The same key, but ids that went back below the cursor the pass started from.
    EXPECT_EQ(write(plays(1, 4), 10, true, kNewKey).events, 4);
    EXPECT_EQ(playCount(), 44);
    EXPECT_EQ(cursor(kNewKey), 4);
    // A pass of the new log that wrote meanwhile (its cursor below the old one) is held.
    EXPECT_EQ(write(plays(1, 6), 10, true, kNewKey).events, 2);
    EXPECT_EQ(playCount(), 46);
}

TEST_F(LibraryStatsWriterTest, ACursorOfAnEarlierVersionCountsForThePhonesKey) {
    LibraryDatabase(file).setStatsCursor(kPhone, 8);  // no key, as an earlier version kept it
    EXPECT_EQ(cursor(), 8);
    EXPECT_EQ(write(plays(1, 9)).events, 1);
    EXPECT_EQ(cursor(), 9);
    EXPECT_EQ(cursor(kNewKey), 0);  // now it is this key's
}

}  // namespace
}  // namespace zorbits

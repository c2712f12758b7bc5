// The writer's programs run by LibraryScriptRunner against a real library database file:
// every statement form, a batch that fails half-way and changes nothing (and its retry by
// the next pass counting each play once), a busy and a read-only database, and text that
// is not the writer's.
#include "zorbits/stats/library_script_runner.h"

#include "zorbits/core/error.h"
#include "zorbits/stats/apple_script_music_writer.h"
#include "zorbits/stats/stats_sync.h"

#include "stats_phone.h"
#include "support/temp_dir.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

namespace zorbits {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

constexpr std::int64_t kNowSeconds = 1'700'000'000;
const system_clock::time_point kNow{seconds(kNowSeconds)};
// Written as decimal, kB is 187, the number the triggers below use to pick its row.
constexpr std::uint64_t kA = 0xAA, kB = 0xBB, kC = 0xCC;

class LibraryScriptRunnerTest : public ::testing::Test {
protected:
    // All three songs start alike, with 3 plays, a date of 1000.5 and a computed rating of 20, so
    // each expected value below is this start plus the change.
    void SetUp() override {
        for (std::uint64_t id : {kA, kB, kC}) {
            LibraryItem item;
            item.persistentId = id;
            item.title = "Song " + pidString(id);
            item.location = dir / (pidString(id) + ".mp3");
            item.playCount = 3;
            item.lastPlayedDate = 1000.5;
            item.rating = 20;
            // Set so that a written rating is seen to clear the mark, while a song without one
            // keeps it.
            item.ratingComputed = true;
            db.putItem(item);
        }
    }

    // value() throws if the database has no such song, so a lost row fails the test.
    ItemStatistics stats(std::uint64_t id) { return db.statistics(id).value(); }
    std::vector<ItemStatistics> all() { return {stats(kA), stats(kB), stats(kC)}; }

    // A failing ASSERT returns from this helper only; the calling test records the failure and
    // goes on.
    void sql(const char* text) { ASSERT_EQ(sqlite3_exec(db.handle(), text, nullptr, nullptr, nullptr), SQLITE_OK) << text; }

    // The order of these members matters: the database lies in the directory, the runner uses the
    // database and the writer the runner. They are built in this order and destroyed in reverse.
    test::TempDir dir;
    LibraryDatabase db{dir / "library.db"};
    // The script's current date, a little after the writer's now: dates follow the runner.
    LibraryScriptRunner runner{db, [] { return kNow + std::chrono::milliseconds(2700); }};
    AppleScriptMusicWriter writer{runner};
};

TEST_F(LibraryScriptRunnerTest, RunsEveryStatementFormAgainstTheDatabase) {
    {
        ItemStatistics c = stats(kC);
        c.lastPlayedDate = kNowSeconds + 100.0;  // played later than the phone's play
        db.setStatistics(kC, c);
    }
    // The cases lie in the ids as well: the lower-case one has to find kB, DD names no song, and
    // the one beyond 64 bits would land on kA if its upper digits were cut off.
    const std::set<std::string> missing = writer.apply(
        {
            {.pid = pidString(kA), .plays = 2, .lastPlayed = kNowSeconds - 30, .rating = 80},
            {.pid = "00000000000000bb", .skips = 4, .lastSkipped = kNowSeconds - 10},
            {.pid = pidString(kC), .plays = 1, .lastPlayed = kNowSeconds - 5, .rating = 120},
            {.pid = "00000000000000DD", .plays = 1, .lastPlayed = 1},
            {.pid = "1000000000000000AA", .plays = 1, .lastPlayed = 1},  // beyond 64 bits
        },
        kNow);
    EXPECT_EQ(missing, (std::set<std::string>{"00000000000000DD", "1000000000000000AA"}));

    // The runner's clock stands at now + 2.7 seconds and is cut to + 2. A play written as 30
    // seconds ago is thus dated kNowSeconds - 28, by the runner's clock and not the writer's.
    const double nowDate = kNowSeconds + 2;  // whole seconds
    // 3 + 2 plays; a sixth would mean that the over-long id had been counted here.
    EXPECT_EQ(stats(kA), (ItemStatistics{5, nowDate - 30, 0, std::nullopt, 80, false}));
    // Only the skips change: the play count, its date and the computed rating stay as they were
    // set up.
    EXPECT_EQ(stats(kB), (ItemStatistics{3, 1000.5, 4, nowDate - 10, 20, true}));
    // The play is counted, 3 + 1, but the later date already there stays, and the rating of 120 is
    // stored as 100.
    EXPECT_EQ(stats(kC), (ItemStatistics{4, kNowSeconds + 100.0, 0, std::nullopt, 100, false}));
}

TEST_F(LibraryScriptRunnerTest, ABatchThatFailsHalfWayChangesNothing) {
    // ABORT undoes only the statement that failed and leaves the transaction open, so the update
    // of kA before it goes away only if the runner rolls back the whole batch.
    sql("CREATE TRIGGER refuse BEFORE UPDATE ON items WHEN OLD.persistent_id = 187 "
        "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");  // 187 is kB
    const std::vector<ItemStatistics> before = all();
    // kA comes before the refused kB, so there is an earlier update to be undone.
    const std::vector<StatChange> batch{{.pid = pidString(kA), .plays = 1, .lastPlayed = kNowSeconds},
                                        {.pid = pidString(kB), .plays = 1, .lastPlayed = kNowSeconds},
                                        {.pid = pidString(kC), .plays = 1, .lastPlayed = kNowSeconds}};
    try {
        writer.apply(batch, kNow);
        FAIL() << "the batch went through";
    } catch (const ZorbitsError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("refused by the test"), std::string::npos) << message;
        EXPECT_TRUE(message.ends_with("(-2700)")) << message;
    }
    EXPECT_EQ(all(), before);
}

// The statistics pass neither marks nor acknowledges a failed batch, so the next pass
// sends the same events again: with nothing of the failed batch kept, each counts once.
TEST_F(LibraryScriptRunnerTest, TheRetryOfAFailedPassCountsEachPlayOnce) {
    // Builds a fresh phone holding the same three events, two plays of kA and one of kB, as a
    // phone would that was never sent an acknowledgement.
    const auto phoneWithPlays = [] {
        auto phone = std::make_unique<test::StatsPhone>();
        phone->pages = {StatsPage{{test::play(1, pidString(kA), kNowSeconds - 60), test::play(2, pidString(kB), kNowSeconds - 50),
                                   test::play(3, pidString(kA), kNowSeconds - 40)},
                                  false}};
        return phone;
    };
    std::vector<std::int64_t> marked;
    const auto mark = [&](std::int64_t cursor) { marked.push_back(cursor); };

    sql("CREATE TRIGGER refuse BEFORE UPDATE ON items WHEN OLD.persistent_id = 187 "
        "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
    auto first = phoneWithPlays();
    // run() hands the writer's failure back in the result and does not throw it, so the untouched
    // cursor and acknowledgements can be checked after it.
    const StatsResult failed = StatsSync::run(*first, writer, 0, mark, kNow);
    ASSERT_TRUE(failed.error);
    EXPECT_TRUE(marked.empty());
    EXPECT_TRUE(first->acked.empty());
    EXPECT_EQ(stats(kA).playCount, 3);

    sql("DROP TRIGGER refuse");
    auto again = phoneWithPlays();
    const StatsResult r = StatsSync::run(*again, writer, 0, mark, kNow);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.plays, 3);
    // 3 + 2, and 3 + 1 for kB. Had the first pass kept its update of kA, this would be 7.
    EXPECT_EQ(stats(kA).playCount, 5);
    EXPECT_EQ(stats(kB).playCount, 4);
    // The highest event id, 3, is marked once, and the same number is acknowledged to the phone.
    EXPECT_EQ(marked, std::vector<std::int64_t>{3});
    EXPECT_EQ(again->acked, std::vector<std::int64_t>{3});
}

// Takes the failure out of an outcome. If the program ran, it records that and returns an empty
// Failed for the caller to compare.
ScriptRunner::Failed failure(const ScriptRunner::Outcome& outcome) {
    const auto* f = std::get_if<ScriptRunner::Failed>(&outcome);
    if (!f) {
        ADD_FAILURE() << "the program ran";
        return {};
    }
    return *f;
}

TEST_F(LibraryScriptRunnerTest, ABusyDatabaseIsReportedAndTheNextTryGoesThrough) {
    const std::string program = AppleScriptMusicWriter::script({{.pid = pidString(kA), .plays = 1, .lastPlayed = 1}}, kNow);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db.path().c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // IMMEDIATE takes the write lock at once, without writing anything. Reading stays possible, so
    // the play count can be checked while the lock is held.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(db.handle(), 0);  // no wait for the lock in a test

    EXPECT_EQ(failure(runner.run(program)), (ScriptRunner::Failed{LibraryScriptRunner::kDatabaseBusy, "the music library is busy"}));
    EXPECT_EQ(stats(kA).playCount, 3);

    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // The same text on the same runner goes through once the lock is gone, so the busy try left no
    // transaction open. The empty text means that no id was missing.
    EXPECT_EQ(runner.run(program), ScriptRunner::Outcome(ScriptRunner::Ran{""}));
    EXPECT_EQ(stats(kA).playCount, 4);
}

TEST_F(LibraryScriptRunnerTest, AReadOnlyDatabaseIsReportedAsSuch) {
    // A second connection to the file that the fixture's db keeps open; the check at the end reads
    // through the fixture's.
    LibraryDatabase readOnly(db.path(), LibraryDatabase::Mode::readOnly);
    LibraryScriptRunner r(readOnly);
    const std::string program = AppleScriptMusicWriter::script({{.pid = pidString(kA), .plays = 1, .lastPlayed = 1}}, kNow);
    EXPECT_EQ(failure(r.run(program)), (ScriptRunner::Failed{LibraryScriptRunner::kReadOnly, "the music library is read-only"}));
    EXPECT_EQ(stats(kA).playCount, 3);
}

TEST_F(LibraryScriptRunnerTest, TextThatIsNotTheWritersIsAnUnknownStatementAndRunsNothing) {
    const std::vector<ItemStatistics> before = all();
    std::string program = AppleScriptMusicWriter::script({{.pid = pidString(kA), .plays = 1, .lastPlayed = 1}}, kNow);
    program += "\ndelete every track of lib";
    EXPECT_EQ(failure(runner.run(program)),
              (ScriptRunner::Failed{LibraryScriptRunner::kUnknownStatement, "unknown statement at line 27"}));
    EXPECT_EQ(failure(runner.run("")).number, LibraryScriptRunner::kUnknownStatement);
    // The 26 valid lines before the unknown one have not run either: the text is refused as a
    // whole before the first change.
    EXPECT_EQ(all(), before);
}

}  // namespace
}  // namespace zorbits

// The road of one sync against a phone in memory: the order of the calls, what lands in
// the pairing store and in the library writer, the dry run, the delete guard, stops and
// failures, and the summary and problem lines.
#include "zorbits/sync/sync_session.h"

#include "support/phone_api_stub.h"
#include "support/temp_dir.h"
#include "zorbits/core/error.h"
#include "zorbits/core/locked.h"
#include "zorbits/pairing/file_secret_store.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

namespace zorbits {
namespace {

using namespace std::chrono;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The size given to held tracks and to the files that fileInfo describes. Two uploads therefore
// send 2000 bytes, which the summary prints in decimal units as "2 KB".
constexpr std::int64_t kSize = 1000;

// A phone in memory: its tracks, its statistics events, and a log of every call
// ("stats 0", "ack 2", "manifest", "upload P"...). `onCall` runs before each call.
class MemoryPhone final : public test::PhoneApiStub {
public:
    // Set it before the session runs, as it is read without the lock. It may throw or request a
    // stop: the call's line is in the log by then, but its effect on the phone hasn't happened
    // yet.
    std::function<void(const std::string&)> onCall;

    // Puts a track on the phone without logging a call. The tests hold pids that the library
    // lacks, so the planner sees these tracks as ones to delete.
    void hold(const std::string& pid) {
        state_.withLock([&](State& s) { s.tracks[pid] = {pid, "Old/" + pid + ".mp3", kSize, 1}; });
    }
    void addEvent(StatEvent e) {
        state_.withLock([&](State& s) { s.events.push_back(e); });
    }
    std::vector<std::string> log() const {
        return state_.withLock([](const State& s) { return s.log; });
    }
    std::vector<SyncPlan::TrackInfo> library() const {
        return state_.withLock([](const State& s) { return s.library; });
    }
    std::size_t trackCount() const {
        return state_.withLock([](const State& s) { return s.tracks.size(); });
    }

    PhoneInfo info(std::stop_token) override {
        call("info");
        PhoneInfo i;
        i.freeBytes = 10'000'000'000;
        i.totalBytes = 20'000'000'000;
        return i;
    }
    void unpair(std::stop_token) override { call("unpair"); }
    // Lists the tracks in pid order, since they come out of a std::map. Uploads and deletes change
    // that map, so a second sync sees what the first one left.
    Manifest manifest(std::stop_token) override {
        call("manifest");
        return state_.withLock([](const State& s) {
            Manifest m;
            for (const auto& [pid, t] : s.tracks) m.tracks.push_back(t);
            return m;
        });
    }
    void deleteTrack(const std::string& pid, std::stop_token) override {
        call("delete " + pid);
        state_.withLock([&](State& s) { s.tracks.erase(pid); });
    }
    void deleteCover(const std::string& key, std::stop_token) override { call("deleteCover " + key); }
    void putLibrary(const std::vector<SyncPlan::TrackInfo>& tracks, std::stop_token) override {
        call("putLibrary");
        state_.withLock([&](State& s) { s.library = tracks; });
    }
    void putPlaylists(const std::vector<SyncPlan::Playlist>&, std::stop_token) override { call("putPlaylists"); }
    // Returns the events with an id strictly above `since`, all in one page: with events 1 and 2,
    // since 0 gives both and since 2 gives an empty page.
    std::optional<StatsPage> stats(std::int64_t since, std::stop_token) override {
        call("stats " + std::to_string(since));
        return state_.withLock([&](const State& s) {
            StatsPage page;
            for (const auto& e : s.events)
                if (e.id > since) page.events.push_back(e);
            return page;
        });
    }
    // Drops the events up to and including the cursor, so an acknowledged play can't be read
    // again. A test that expects a retry has to see no ack.
    void ackStats(std::int64_t cursor, std::stop_token) override {
        call("ack " + std::to_string(cursor));
        state_.withLock([&](State& s) { std::erase_if(s.events, [&](const StatEvent& e) { return e.id <= cursor; }); });
    }
    void putCover(const SyncPlan::Cover& cover, std::stop_token) override { call("putCover " + cover.key); }
    // Stores the path, size and modification time exactly as the upload carries them, so the next
    // manifest matches the plan and the track isn't sent twice.
    void uploadTrack(const SyncPlan::Upload& upload, std::int64_t from, const SentCallback& sent,
                     std::stop_token stop) override {
        call("upload " + upload.track.pid);
        // Checked after the call is logged, so a stop raised by onCall during this very upload
        // leaves its line in the log but no track on the phone.
        if (stop.stop_requested()) throw Cancelled();
        // Reports all the remaining bytes in one step: the size less the offset the upload resumes
        // from.
        sent(upload.size - from);
        state_.withLock([&](State& s) {
            s.tracks[upload.track.pid] = {upload.track.pid, upload.path, upload.size, upload.sourceModified};
        });
    }

private:
    // Kept behind one lock, so phone calls from different threads and the test's own reads can't
    // see it half changed.
    struct State {
        std::map<std::string, Manifest::Track> tracks;
        std::vector<StatEvent> events;
        std::vector<SyncPlan::TrackInfo> library;
        std::vector<std::string> log;
    };
    // Logs first and runs the hook after the lock is released. A hook that throws still leaves its
    // line behind, and one that reads the phone doesn't wait on a lock its own caller holds.
    void call(const std::string& line) {
        state_.withLock([&](State& s) { s.log.push_back(line); });
        if (onCall) onCall(line);
    }
    Locked<State> state_;
};

// Writes nothing anywhere; remembers what it was asked to write, or fails.
class RecordingWriter final : public MusicAppWriter {
public:
    // Keeps a reference to the caller's list, which must outlive the writer. The batches live in
    // the fixture because the session is handed a new writer from makeWriter and the test never
    // holds it.
    explicit RecordingWriter(std::vector<std::vector<StatChange>>& batches, bool fail) : batches_(batches), fail_(fail) {}
    std::set<std::string> apply(const std::vector<StatChange>& changes, system_clock::time_point) override {
        // Throws before recording, so a failed write leaves no batch in the list.
        if (fail_) throw ZorbitsError::musicApp("not allowed");
        batches_.push_back(changes);
        return {};
    }

private:
    std::vector<std::vector<StatChange>>& batches_;
    bool fail_;
};

// Builds a library song whose file path comes from its pid. The path need not exist, because the
// fixture's fileInfo answers for any path.
LibraryTrack track(const std::string& pid, const std::string& artist, const std::string& title) {
    LibraryTrack t;
    t.pid = pid;
    t.title = title;
    t.artist = artist;
    t.album = "Album";
    t.fileURL = "/music/" + pid + ".mp3";
    return t;
}

const std::string kA = "00000000000000A1";
const std::string kB = "00000000000000B2";
// A fixed clock value in whole seconds, 10:00 on the day, so the stored last sync can be compared
// exactly.
const system_clock::time_point kNow = sys_days{2026y / 12 / 30} + 10h;

class SyncSessionTest : public ::testing::Test {
protected:
    // `dir` is declared before `store`, and must stay so: members are built in declaration order
    // and the store's paths come from the directory. On teardown the store goes first, then its
    // directory.
    SyncSessionTest() : store(dir.path() / "store", std::make_unique<FileSecretStore>(dir.path() / "store" / "tokens")) {
        library.tracks[kA] = track(kA, "Miles Davis", "So What");
        library.tracks[kB] = track(kB, "Nina Simone", "Sinnerman");
        PairedPhone record;
        record.phoneId = "phone-1";
        record.name = "Pixel";
        record.keyFingerprintHex = std::string(64, 'a');
        // With the first flag true and both lists empty, both library songs are synced. The guard
        // test sets the flag to false and names one artist, which leaves one song.
        record.sync = SyncSettings{true, {}, {}};
        store.save(record, Bytes(32, 1));
    }

    // Builds a new session over the fixture's state. The lambdas capture `this` and read the
    // members when called, so a test may swap the phone, the scan result or writerFails between
    // runs, but the session must not outlive the fixture.
    SyncSession session() {
        SyncSession::Services services;
        services.loadLibrary = [this](LibraryScan scan, std::stop_token) {
            events.push_back("library");
            scans.push_back(scan);
            return LiveLibrary{library, scanReport, scanError, std::nullopt};
        };
        services.connect = [this](std::stop_token) {
            events.push_back("connect");
            // Reads the pairing record again at connect time, so the second run gets the cursor
            // stored by the first. The last argument is the close action, which counts here.
            return SyncSession::Connection(*store.phone("phone-1"), phone, "USB (Pixel)", [this] { ++closed; });
        };
        services.makeWriter = [this](const PairedPhone&) { return std::make_unique<RecordingWriter>(written, writerFails); };
        // No artwork source, so the summaries of these runs have no album cover part.
        services.makeArtwork = [] { return nullptr; };
        services.fileInfo = [](const std::filesystem::path&) { return FileInfo{kSize, 100}; };
        services.now = [] { return kNow; };
        return SyncSession(services, store);
    }
    // Reads the store afresh and returns a copy, so a record taken before a run is a true snapshot
    // to compare with. The phone must be in the store, as the optional isn't checked.
    PairedPhone record() { return *store.phone("phone-1"); }

    test::TempDir dir;
    PairingStore store;
    MusicLibrary library;
    // What the library read says of its scan, and how it was asked to scan.
    std::optional<ScanReport> scanReport;
    std::optional<std::string> scanError;
    std::vector<LibraryScan> scans;
    // Shared with the connection. Replacing it gives the next session an empty phone with an empty
    // log.
    std::shared_ptr<MemoryPhone> phone = std::make_shared<MemoryPhone>();
    std::vector<std::string> events;
    // One inner list for each successful apply call, so its size counts the library writes over
    // all the sessions of a test.
    std::vector<std::vector<StatChange>> written;
    bool writerFails = false;
    int closed = 0;
};

TEST_F(SyncSessionTest, RunsTheRoadInOrderAndStoresCursorAndLastSync) {
    phone->addEvent({1, kA, "play", 100, std::nullopt});
    phone->addEvent({2, kA, "play", 200, std::nullopt});
    std::vector<SyncSession::Stage> stages;
    SyncSession::Callbacks callbacks;
    callbacks.stage = [&](SyncSession::Stage s) { stages.push_back(s); };
    std::string connectedTo;
    callbacks.connected = [&](const PairedPhone& p, const std::string& route) { connectedTo = p.name + " " + route; };
    // Locked so that progress may arrive on a thread other than the test's.
    Locked<std::vector<SyncProgress::Phase>> phases;
    callbacks.progress = [&](const SyncProgress& p) { phases.withLock([&](auto& v) { v.push_back(p.phase); }); };

    const SyncSession::Outcome out = session().run({}, callbacks);

    EXPECT_THAT(events, ElementsAre("library", "connect"));
    const auto log = phone->log();
    // An assertion, because the iterator arithmetic below needs the elements to be there. Four
    // opening calls, two uploads and two closing calls make 8. The middle is left unchecked, so
    // the order of the uploads is free.
    ASSERT_GE(log.size(), 8u);
    EXPECT_THAT(std::vector(log.begin(), log.begin() + 4), ElementsAre("stats 0", "ack 2", "manifest", "info"));
    EXPECT_THAT(std::vector(log.end() - 2, log.end()), ElementsAre("putPlaylists", "putLibrary"));
    using Stage = SyncSession::Stage;
    EXPECT_THAT(stages, ElementsAre(Stage::readingLibrary, Stage::connecting, Stage::statistics, Stage::planning,
                                    Stage::running, Stage::finishing));
    EXPECT_EQ(connectedTo, "Pixel USB (Pixel)");
    EXPECT_EQ(phases.get().back(), SyncProgress::Phase::done);

    ASSERT_EQ(written.size(), 1u);
    // The two events for one song are merged into a single change with 2 plays.
    EXPECT_EQ(written[0].at(0).plays, 2);
    // The metadata sent counts the plays just written.
    for (const auto& info : phone->library())
        EXPECT_EQ(info.playCount, info.pid == kA ? 2 : 0) << info.pid;
    // The cursor is the highest event id written, 2, not the number of plays. The next run asks
    // the phone for events after it.
    EXPECT_EQ(record().statsWrittenThrough, 2);
    EXPECT_EQ(record().lastSync, floor<seconds>(kNow));
    EXPECT_EQ(out.summary, "2 songs added (2 KB), 2 plays from the phone added to the library.");
    EXPECT_THAT(out.problems, IsEmpty());
    EXPECT_EQ(closed, 1);

    // Nothing is left to do: the events are acknowledged, and the tracks on the phone match the
    // files in size and time. The writer isn't asked to apply an empty batch, so `written` keeps
    // its one entry.
    const SyncSession::Outcome again = session().run({});
    EXPECT_EQ(again.summary, "Everything was already up to date.");
    EXPECT_EQ(written.size(), 1u);
    EXPECT_EQ(closed, 2);
}

TEST_F(SyncSessionTest, ADryRunChangesNothing) {
    phone->addEvent({1, kA, "play", 100, std::nullopt});
    phone->hold("00000000000000C3");
    const PairedPhone before = record();
    SyncSession::Options options;
    options.dryRun = true;

    const SyncSession::Outcome out = session().run(options);

    // The statistics aren't even read, since that road leads to a library write and an ack. The
    // manifest is needed for the plan and info for the free space.
    EXPECT_THAT(phone->log(), ElementsAre("manifest", "info"));
    EXPECT_EQ(out.plan.uploads.size(), 2u);
    // Held by the phone but absent from the library, so it is planned for removal, though it stays
    // on the phone.
    EXPECT_THAT(out.plan.deletes, ElementsAre("00000000000000C3"));
    EXPECT_EQ(out.freeBytes, 10'000'000'000);
    EXPECT_FALSE(out.report);
    EXPECT_TRUE(written.empty());
    EXPECT_EQ(record(), before);
    EXPECT_EQ(closed, 1);
}

// Without a limit, the guard stops when deletes exceed 20 and also exceed half of the phone's
// songs. 21 of 41 is over half and stops, 21 of 42 is exactly half and passes, and 20 of 20 passes
// on the count. A given limit replaces both tests: 30 against 30 passes, while 31 stops even out
// of 1000, and a limit of 0 stops a single delete.
TEST_F(SyncSessionTest, DeleteGuardRule) {
    struct Case {
        std::int64_t deletes, onPhone;
        std::optional<std::int64_t> maxDelete;
        bool stops;
    };
    const Case cases[] = {
        {21, 41, std::nullopt, true},  {21, 42, std::nullopt, false}, {20, 20, std::nullopt, false},
        {0, 0, std::nullopt, false},   {30, 30, 30, false},           {31, 1000, 30, true},
        {1, 1, 0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SyncSession::tooManyDeletes(c.deletes, c.onPhone, c.maxDelete), c.stops)
            << c.deletes << " of " << c.onPhone;
}

TEST_F(SyncSessionTest, TheGuardStopsBeforeTheRunChangesAnything) {
    // Makes 30 distinct pids of 16 hex digits, from 000000000000C000 up, none of them in the
    // library. All 30 become deletes, which is over 20 and over half.
    for (int i = 0; i < 30; ++i) phone->hold(fmt::format("{:016X}", 0xC000 + i));
    store.update("phone-1", [](PairedPhone& p) { p.sync = SyncSettings{false, {}, {"Miles Davis"}}; });
    SyncSession::Options options;
    options.guardDeletes = true;
    try {
        session().run(options);
        FAIL() << "no guard";
    } catch (const TooManyDeletes& e) {
        EXPECT_EQ(e.deletes(), 30);
        EXPECT_EQ(e.onPhone(), 30);
        EXPECT_STREQ(e.what(),
                     "This sync would remove 30 of the 30 songs on the phone, so it stopped before changing anything "
                     "there.");
    }
    EXPECT_EQ(phone->trackCount(), 30u);
    // The guard needs nothing beyond the manifest, so it decides before info is asked and before
    // any upload or delete.
    EXPECT_EQ(phone->log().back(), "manifest");
    EXPECT_FALSE(record().lastSync);
    EXPECT_EQ(closed, 1);

    // The guard stays on, but 30 deletes don't exceed a limit of 30, so the same sync now goes
    // through: one song is added and the 30 are removed.
    options.maxDelete = 30;
    const SyncSession::Outcome out = session().run(options);
    EXPECT_EQ(out.summary, "1 song added (1 KB), 30 removed.");
    EXPECT_EQ(phone->trackCount(), 1u);
}

TEST_F(SyncSessionTest, AStopEndsTheSyncAndClosesTheRoute) {
    struct Case {
        std::string at;         // the phone call during which the stop comes
        bool uploadsAttempted;  // whether the runner got as far as starting uploads
    };
    // The first stop comes before there is a plan, the second inside the first song's upload. Both
    // must end in Cancelled with the route closed once.
    for (const Case& c : {Case{"manifest", false}, Case{"upload " + kA, true}}) {
        SCOPED_TRACE(c.at);
        phone = std::make_shared<MemoryPhone>();
        std::stop_source stop;
        phone->onCall = [&](const std::string& line) {
            if (line == c.at) stop.request_stop();
        };
        // The fixture is shared by the cases, so the count starts again for each one.
        closed = 0;
        EXPECT_THROW(session().run({}, {}, stop.get_token()), Cancelled);
        EXPECT_EQ(closed, 1);
        EXPECT_FALSE(record().lastSync);
        const auto log = phone->log();
        // putLibrary is among the closing calls of a full sync. Its absence shows that a stopped
        // run doesn't go on to finish.
        EXPECT_EQ(std::find(log.begin(), log.end(), "putLibrary"), log.end());
        EXPECT_EQ(std::find(log.begin(), log.end(), "upload " + kA) != log.end(), c.uploadsAttempted);
    }
}

TEST_F(SyncSessionTest, AFailedLibraryWriteGoesOnAndLeadsTheProblems) {
    phone->addEvent({7, kA, "play", 100, std::nullopt});
    writerFails = true;
    library.skipped.push_back({"Locked Song", "copy-protected"});

    const SyncSession::Outcome out = session().run({});

    // The songs are still sent, but the play isn't mentioned, because it never reached the
    // library.
    EXPECT_EQ(out.summary, "2 songs added (2 KB).");
    EXPECT_THAT(out.problems,
                ElementsAre("Plays from the phone weren\u2019t written to the library (they\u2019ll be tried again next sync): "
                            "Couldn\u2019t update the library: not allowed",
                            "Locked Song: copy-protected"));
    // The cursor stays unset and event 7 isn't acknowledged. Both are needed for the retry: the
    // phone keeps the event, and the next sync asks from a point before it.
    EXPECT_FALSE(record().statsWrittenThrough);
    const auto log = phone->log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "ack 7"), 0);
}

TEST_F(SyncSessionTest, TheLibraryReadScansUnlessToldAndItsNotesLeadTheProblems) {
    scanReport = ScanReport{};
    // Each unavailable folder gives its own line, in this order and ahead of the skipped songs.
    scanReport->unavailable = {"/media/usb/Music", "/srv/music/Jazz"};
    library.skipped.push_back({"Locked Song", "copy-protected"});
    const SyncSession::Outcome out = session().run({});
    EXPECT_THAT(out.problems, ElementsAre("/media/usb/Music: not available, so its songs were kept",
                                          "/srv/music/Jazz: not available, so its songs were kept",
                                          "Locked Song: copy-protected"));
    EXPECT_EQ(out.scan, scanReport);

    // A dry run sees the live library too; its notes are told apart from the plan.
    scanReport.reset();
    // With no report and an error instead, the run still plans from the library as it stands, and
    // the error becomes a note rather than a failure.
    scanError = "database is locked";
    SyncSession::Options dry;
    dry.dryRun = true;
    dry.libraryScan = LibraryScan::skip;
    const SyncSession::Outcome planned = session().run(dry);
    EXPECT_THAT(planned.scanNotes,
                ElementsAre("The music folders weren\u2019t scanned, so the library is as it was last scanned: "
                            "database is locked"));
    // The first run left the option alone, so scanning is the default. The second shows that skip
    // is passed through to the library read.
    EXPECT_THAT(scans, ElementsAre(LibraryScan::scan, LibraryScan::skip));
}

TEST_F(SyncSessionTest, AFailingConnectionIsClosedAndTheErrorPassedOn) {
    // Fails after the connection is open, so the close count shows that the route is released
    // while the exception passes through.
    phone->onCall = [](const std::string& line) {
        if (line == "manifest") throw ZorbitsError::unauthorized();
    };
    EXPECT_THROW(session().run({}), ZorbitsError);
    EXPECT_EQ(closed, 1);
}

// Checks the wording on hand-made results, without a phone or a store. Parts with a zero count are
// left out, and the rest keep a fixed order.
TEST(SyncSessionSummary, SentenceAndProblemLines) {
    SyncReport report;
    report.uploaded = 12;
    report.bytesSent = 48'200'000;
    report.deleted = 3;
    report.covers = 1;
    StatsResult stats;
    stats.plays = 5;
    EXPECT_EQ(SyncSession::summary(report, stats),
              "12 songs added (48.2 MB), 3 removed, 1 album cover, 5 plays from the phone added to the library.");

    SyncReport mixed;
    mixed.uploaded = 1;
    // Just below 1000, so it is printed in bytes rather than KB.
    mixed.bytesSent = 999;
    mixed.deleted = 1;
    mixed.covers = 2;
    mixed.failed = {{"A", "the phone answered 500"}, {"Cover for X/Y", "bad"}};
    mixed.skipped = {{"S", "file missing on this computer"}};
    StatsResult failedStats;
    failedStats.plays = 7;
    // An error outweighs the count: the 7 plays are left out of the summary, and the problem line
    // takes their place. The summary's "2 failed" also leaves out the skipped song, which appears
    // among the problems.
    failedStats.error = "oops";
    EXPECT_EQ(SyncSession::summary(mixed, failedStats), "1 song added (999 bytes), 1 removed, 2 album covers, 2 failed.");
    EXPECT_THAT(SyncSession::problems(mixed, failedStats),
                ElementsAre("Plays from the phone weren\u2019t written to the library (they\u2019ll be tried again next "
                            "sync): oops",
                            "A: the phone answered 500", "Cover for X/Y: bad", "S: file missing on this computer"));
    // The desktop's two parts: the songs alone, by title (digit runs by value), and the
    // line of plays not written back.
    mixed.failed.push_back({"Track 10", "the phone answered 500"});
    // The lower-case title checks two things at once. Plain character order would put "Track 10"
    // first, both because "T" sorts before "t" and because "1" sorts before "9". The expected
    // order ignores case and compares 9 with 10 as numbers.
    mixed.failed.push_back({"track 9", "timed out"});
    EXPECT_THAT(SyncSession::notSynced(mixed),
                ElementsAre("A: the phone answered 500", "Cover for X/Y: bad", "S: file missing on this computer",
                            "track 9: timed out", "Track 10: the phone answered 500"));
    // Both functions must give the same text, so the line reads alike wherever it is shown. A
    // result without an error gives no line at all.
    EXPECT_EQ(SyncSession::statsProblem(failedStats), SyncSession::problems({}, failedStats).front());
    EXPECT_EQ(SyncSession::statsProblem({}), std::nullopt);

    StatsResult onePlay;
    onePlay.plays = 1;
    EXPECT_EQ(SyncSession::summary({}, onePlay), "1 play from the phone added to the library.");
    // When every part is left out, this sentence stands in for an empty summary.
    EXPECT_EQ(SyncSession::summary({}, {}), "Everything was already up to date.");
}

}  // namespace
}  // namespace zorbits

// The runner against a phone in memory: the faults a real phone cannot be made to show on
// demand (a 404 reaching the runner, hostile 64-bit counts, uploads held open until the
// test lets them go) and the exact waits, offsets and reports of each path.
#include "zorbits/sync/sync_runner.h"

#include "support/phone_api_stub.h"
#include "sync/sync_runner_recorders.h"
#include "zorbits/core/error.h"
#include "zorbits/core/locked.h"
#include "zorbits/core/saturating.h"
#include "zorbits/phone/phone_api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace zorbits {
namespace {

using namespace std::chrono_literals;
using Phase = SyncProgress::Phase;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// The two ends of the 64-bit range serve as sizes, offsets and counts: plain addition or
// subtraction with them would overflow, so the tests that use them show that the arithmetic
// saturates or compares exactly.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// A dropped connection as a plain std::system_error, the kind the retry tests expect to be tried
// again. As an exception_ptr it can sit in several script entries and be rethrown by each.
std::exception_ptr transportDrop() {
    return std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::connection_reset)));
}
// The pointer keeps the static type E, so pass the concrete error by its own type; a reference to
// a base class would be sliced and then caught as the base.
template <class E>
std::exception_ptr failure(E e) {
    return std::make_exception_ptr(std::move(e));
}

// A phone in memory. Every call is logged as one line ("upload A from 0", "putCover K").
class FakePhone : public test::PhoneApiStub {
public:
    // What one uploadTrack call does.
    struct Attempt {
        // Counts are running totals within one attempt, not increments: {300, 600} means 600 bytes
        // sent, not 900. A scripted attempt with an empty list reports no count; the whole rest is
        // reported by an attempt that has no script entry.
        std::vector<std::int64_t> sent;     // counts passed to `sent`; empty: one count, the whole rest
        std::exception_ptr error;           // thrown after the counts; none: the file is accepted
        // Stored before the counts and the error are delivered, so a later call of the same retry
        // already meets it. Without a value the partial recorded earlier stays as it was.
        std::optional<std::int64_t> holds;  // the phone's partial of this file afterwards
    };

    // Large enough that tests which are not about space pass the runner's check. Like the other
    // public fields it is read without the lock, so set it before the run starts.
    std::int64_t freeBytes = 100'000'000'000;
    // The key must equal the log line to the letter, offset included. A match throws before
    // anything else in that call, so a failing upload takes no script entry and does not appear in
    // started().
    std::map<std::string, std::exception_ptr> failOn;  // log line -> what that call throws
    bool gated = false;                                // uploads wait for release(pid) or a stop
    // Called without the lock held, so it may call back into the phone.
    std::function<void()> onUpload;                    // runs at the start of every upload
    std::function<void(const std::vector<SyncPlan::Playlist>&)> onPlaylists;  // may throw the phone's answer

    // Replaces the earlier script of this pid. Each upload call takes one entry, and once the
    // entries run out the calls are accepted whole: a script of one drop means "fail once, then
    // succeed".
    void script(const std::string& pid, std::vector<Attempt> attempts) {
        std::lock_guard lock(mutex_);
        scripts_[pid] = {attempts.begin(), attempts.end()};
    }
    void setPartial(Manifest::Partial p) {
        std::lock_guard lock(mutex_);
        partials_[p.pid] = p;
    }
    // The release is remembered, so an upload of this pid that starts later, a retry included,
    // passes the gate at once.
    void release(const std::string& pid) {
        std::lock_guard lock(mutex_);
        released_.insert(pid);
        changed_.notify_all();
    }
    // A lasting flag rather than one wake-up: as running uploads end, the runner starts further
    // ones, and those must find the gate open too.
    void releaseAll() {
        std::lock_guard lock(mutex_);
        releasedAll_ = true;
        changed_.notify_all();
    }
    // Waits until `count` uploads have started; false after 20 s (the runner hangs).
    bool waitForStarted(std::size_t count) {
        // Counts starts, not uploads still running, and a retry counts again. The predicate looks
        // at the list itself, so starts from before this call are not missed.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return started_.size() >= count; });
    }
    // Returned as a copy made under the lock, so a test can compare it while the run is still
    // adding lines.
    std::vector<std::string> log() const {
        std::lock_guard lock(mutex_);
        return log_;
    }
    // Holds the uploads that got past failOn and the 416 check, in that order. An ask for the last
    // byte that is answered with 416 is in log() but not here.
    std::vector<std::string> started() const {
        std::lock_guard lock(mutex_);
        return started_;
    }
    // Means something only for a gated phone: an upload leaves the count before it reports its
    // bytes, so ungated uploads hardly overlap here.
    int maxInFlight() const {
        std::lock_guard lock(mutex_);
        return maxInFlight_;
    }

    PhoneInfo info(std::stop_token) override {
        call("info");
        PhoneInfo info;
        info.freeBytes = freeBytes;
        return info;
    }
    void unpair(std::stop_token) override { call("unpair"); }
    // Logged like the other calls, so a runner that read the manifest would break the tests that
    // compare the whole log.
    Manifest manifest(std::stop_token) override {
        call("manifest");
        std::lock_guard lock(mutex_);
        Manifest m;
        for (const auto& [pid, p] : partials_) m.partial.push_back(p);
        return m;
    }
    void deleteTrack(const std::string& pid, std::stop_token) override { call("deleteTrack " + pid); }
    void deleteCover(const std::string& key, std::stop_token) override { call("deleteCover " + key); }
    void putLibrary(const std::vector<SyncPlan::TrackInfo>&, std::stop_token) override { call("putLibrary"); }
    void putPlaylists(const std::vector<SyncPlan::Playlist>& playlists, std::stop_token) override {
        // The line is logged before the hook may throw, so a refused call still shows in the log.
        call("putPlaylists");
        if (onPlaylists) onPlaylists(playlists);
    }
    void putCover(const SyncPlan::Cover& cover, std::stop_token) override { call("putCover " + cover.key); }

    // A call goes through logging and failOn, the hook, the 416 check, the gate, and last the
    // scripted counts and error. What stops it early leaves the later stages untouched, above all
    // the script.
    void uploadTrack(const SyncPlan::Upload& upload, std::int64_t from, const SentCallback& sent,
                     std::stop_token stop) override {
        const std::string pid = upload.track.pid;
        // Takes and releases the lock itself; mutex_ is not recursive, so this must stay outside
        // the locked blocks below.
        call("upload " + pid + " from " + std::to_string(from));
        if (onUpload) onUpload();
        {
            // A resumed upload from beyond the partial the phone holds of this file: 416.
            std::lock_guard lock(mutex_);
            // With 3000 of 10000 bytes held, an upload from 9999 is answered with 3000, while one
            // from 3000 goes through. With 999 of 1000 held, from 999 is not beyond the partial
            // and passes. A partial recorded for another file size is ignored.
            const auto held = partials_.find(pid);
            if (from > 0 && held != partials_.end() && held->second.size == upload.size && from > held->second.received)
                throw ZorbitsError::rangeMismatch(held->second.received);
        }
        // What an unscripted upload does: it reports the rest in one count, 1000 from 0 giving
        // 1000, and is accepted. The subtraction saturates because a test may plan an offset of
        // kMin.
        Attempt attempt{.sent = {saturatingSub(upload.size, from)}, .error = nullptr, .holds = std::nullopt};
        {
            // The start, the peak and the script entry are taken under one lock, so uploads
            // running side by side cannot take the same entry or miss each other in the peak.
            std::unique_lock lock(mutex_);
            started_.push_back(pid);
            maxInFlight_ = std::max(maxInFlight_, ++inFlight_);
            changed_.notify_all();
            // Looking up an unscripted pid creates an empty queue, which leaves the default
            // attempt in place.
            if (auto& s = scripts_[pid]; !s.empty()) {
                attempt = s.front();
                s.pop_front();
            }
            // The wait gives up the lock, so other uploads can start meanwhile. It returns the
            // predicate's value: false means that a stop was requested while the upload was still
            // held.
            const bool go = !gated || changed_.wait(lock, stop, [&] { return releasedAll_ || released_.contains(pid); });
            // Counted out before the throw below, so a cancelled upload does not stay in the
            // count.
            --inFlight_;
            if (!go) throw Cancelled();
            if (attempt.holds)
                partials_[pid] = {pid, upload.path, upload.size, upload.sourceModified, *attempt.holds};
        }
        // The lock is released by now: `sent` runs the runner's code and the test's callbacks,
        // which may call the phone again or take long.
        for (std::int64_t n : attempt.sent) sent(n);
        // Thrown after the counts, so a failed attempt has already added bytes that the runner
        // must take out again.
        if (attempt.error) std::rethrow_exception(attempt.error);
    }

private:
    // Logs the call even when it fails, so a log that ends in a failing line shows where the run
    // stopped. The error is picked under the lock but thrown after it, as the callers take the
    // lock themselves.
    void call(const std::string& line) {
        std::exception_ptr failure;
        {
            std::lock_guard lock(mutex_);
            log_.push_back(line);
            if (auto it = failOn.find(line); it != failOn.end()) failure = it->second;
        }
        if (failure) std::rethrow_exception(failure);
    }

    mutable std::mutex mutex_;
    // The _any variant, because std::condition_variable has no wait that takes a stop token.
    std::condition_variable_any changed_;
    std::vector<std::string> log_;
    std::map<std::string, std::deque<Attempt>> scripts_;
    std::map<std::string, Manifest::Partial> partials_;
    std::set<std::string> released_;
    bool releasedAll_ = false;
    std::vector<std::string> started_;
    int inFlight_ = 0;
    int maxInFlight_ = 0;
};

using test::Reports;
using FakeClock = test::RecordedWaits;

// A run on a thread of its own against a gated phone; every upload is let go when the
// test ends, so that a failed assertion cannot leave the run waiting forever.
class BackgroundRun {
public:
    // `plan` and `phone` are kept by reference and must outlive this object; the stop token and
    // the concurrency are copied.
    BackgroundRun(FakePhone& phone, const SyncPlan& plan, std::int64_t concurrency, std::stop_token stop = {})
        : phone_(phone) {
        // Set before the thread exists, so even the first upload meets the gate.
        phone.gated = true;
        thread_ = std::jthread([this, &plan, concurrency, stop] {
            // An exception that left the thread function would end the whole test program, so it
            // is kept for the test to inspect after join().
            try {
                report = SyncRunner::run(plan, phone_, concurrency, reports.callback(), stop, clock.clock());
            } catch (...) {
                error = std::current_exception();
            }
        });
    }
    // Runs before the members are destroyed. The jthread then joins, and that join would hang if
    // an upload were still held; the thread's own stop request does not reach the run, which
    // watches the token passed in.
    ~BackgroundRun() { phone_.releaseAll(); }
    void join() { thread_.join(); }

    // Has its own lock, so it can be read while the run goes on.
    Reports reports;
    FakeClock clock;
    // Written by the run's thread without a lock, so read this and `error` only after join(). One
    // of the two is set then.
    std::optional<SyncReport> report;
    std::exception_ptr error;

private:
    FakePhone& phone_;
    std::jthread thread_;  // last: joined before the rest goes
};

// Path and title are both derived from the pid, so the failures and titles a test expects can be
// written down directly: "A" gives "Song A".
SyncPlan::Upload upload(const std::string& pid, std::int64_t size, std::int64_t resumeFrom = 0) {
    LibraryTrack track;
    track.pid = pid;
    track.title = "Song " + pid;
    return SyncPlan::Upload{.track = track,
                            .path = "Artist/Album/" + pid + ".mp3",
                            .size = size,
                            .sourceModified = 1'700'000'000,
                            .resumeFrom = resumeFrom};
}

// The pids are single letters in plan order, A for the first, so a log or a sorted list of starts
// shows the order at a glance.
SyncPlan uploadsOnly(std::size_t count, std::int64_t size = 1000) {
    SyncPlan plan;
    for (std::size_t i = 0; i < count; ++i) plan.uploads.push_back(upload(std::string(1, char('A' + i)), size));
    return plan;
}

// Hands the error back for comparison by value. An exception of an unrelated type passes through
// and fails the test by itself.
template <class F>
ZorbitsError zorbitsErrorOf(F&& f) {
    try {
        f();
    } catch (const ZorbitsError& e) {
        return e;
    }
    // This records the failure but does not leave the function, so a placeholder error has to be
    // returned.
    ADD_FAILURE() << "no ZorbitsError thrown";
    return ZorbitsError::badResponse("none thrown");
}

TEST(SyncRunnerTest, SpaceCheckLeavesTheReserveAndComparesExactlyForAny64BitValue) {
    struct Case {
        std::int64_t freeBytes;
        std::int64_t needed;
        bool passes;
    };
    // The cases imply a reserve of 500,000,000 bytes: 600,000,000 free leaves 100,000,000 to use,
    // so one byte more fails. A negative need means the plan frees space: 100,000,000 free and a
    // need of -400,000,000 end exactly at the reserve.
    const std::vector<Case> cases{
        {600'000'000, 100'000'000, true},       // equality passes
        {600'000'000, 100'000'001, false},
        {100'000'000, -450'000'000, true},      // frees more than it sends, still keeps the reserve
        {100'000'000, -400'000'000, true},
        {100'000'000, -300'000'000, false},
        {-1, kMin, true},
        {kMin, kMin, false},                    // free - reserve lies below INT64_MIN
        {kMin, 0, false},
        {kMax, kMax, false},
        {kMax, kMax - SyncRunner::reserveBytes, true},
        {kMax, kMin, true},
        {SyncRunner::reserveBytes, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "free " << c.freeBytes << " needed " << c.needed);
        // The predicate is checked first by itself and then through a whole run, so both the
        // comparison and the use the runner makes of it are covered.
        EXPECT_EQ(SyncRunner::fitsWithReserve(c.freeBytes, c.needed), c.passes);
        FakePhone phone;
        phone.freeBytes = c.freeBytes;
        SyncPlan plan;
        // One delete gives the run something to change, so a runner that deleted before checking
        // the space would show it in the log.
        plan.deletes = {"0000000000000001"};
        plan.bytesNeeded = c.needed;
        Reports reports;
        FakeClock clock;
        if (c.passes) {
            SyncRunner::run(plan, phone, 3, reports.callback(), {}, clock.clock());
            // The four calls are info, the delete, putPlaylists and putLibrary.
            EXPECT_EQ(phone.log().size(), 4u);
        } else {
            const ZorbitsError e = zorbitsErrorOf([&] { SyncRunner::run(plan, phone, 3, reports.callback(), {}, clock.clock()); });
            // The error carries the need first and the free space second; swapped arguments would
            // fail here for nearly every failing case.
            EXPECT_EQ(e, ZorbitsError::notEnoughSpace(c.needed, c.freeBytes));
            EXPECT_FALSE(std::string(e.what()).empty());
            EXPECT_THAT(phone.log(), ElementsAre("info"));  // nothing changed on the phone
            EXPECT_TRUE(reports.all().empty());
        }
    }
}

TEST(SyncRunnerTest, CarriesOutThePlanInOrderAndReportsIt) {
    FakePhone phone;
    // A track or cover that is already gone from the phone is the state the delete wanted, so
    // these two 404s must neither end the run nor be listed as failures.
    phone.failOn["deleteTrack 00000000000000B2"] = failure(ZorbitsError::http(404, "not_found"));
    phone.failOn["deleteCover K1"] = failure(ZorbitsError::http(404, "unknown"));
    // Unlike a failed delete, a failed cover upload costs just that cover: K4 and everything after
    // it still go out.
    phone.failOn["putCover K3"] = failure(ZorbitsError::http(500, "disk"));
    SyncPlan plan = uploadsOnly(2);
    plan.deletes = {"00000000000000A1", "00000000000000B2"};
    plan.coverDeletes = {"K1"};
    plan.covers = {{.key = "K2", .dir = "X/One", .jpeg = {1}, .sha256 = ""},
                   {.key = "K3", .dir = "X/Two", .jpeg = {2}, .sha256 = ""},
                   {.key = "K4", .dir = "X/Three", .jpeg = {3}, .sha256 = ""}};
    plan.playlists = {{"P1", {}, {}, false}, {"P2", {}, {}, false}};
    plan.unchanged = 7;
    plan.skipped = {{"Locked", SkipReason::copyProtected}};
    Reports reports;
    FakeClock clock;

    // With one upload at a time the order of the log and of the reports is fixed, so both can be
    // compared exactly.
    const SyncReport report = SyncRunner::run(plan, phone, 1, reports.callback(), {}, clock.clock());

    EXPECT_THAT(phone.log(), ElementsAre("info", "deleteTrack 00000000000000A1", "deleteTrack 00000000000000B2",
                                         "upload A from 0", "upload B from 0", "deleteCover K1", "putCover K2",
                                         "putCover K3", "putCover K4", "putPlaylists", "putLibrary"));
    EXPECT_EQ(report.uploaded, 2);
    EXPECT_EQ(report.deleted, 2);  // the 404 counts as deleted
    EXPECT_EQ(report.playlists, 2);
    EXPECT_EQ(report.covers, 3);
    EXPECT_EQ(report.unchanged, 7);
    EXPECT_THAT(report.failed, ElementsAre(SyncFailure{"Cover for X/Two", "The phone answered 500 (disk)."}));
    EXPECT_EQ(report.skipped, plan.skipped);
    // Two uploads of 1000 bytes each.
    EXPECT_EQ(report.bytesSent, 2000);
    // The simulated clock moves by waits alone, and without a retry there are none.
    EXPECT_EQ(report.seconds, 0.0);

    const std::vector<SyncProgress> all = reports.all();
    EXPECT_THAT(reports.phases(), ElementsAre(Phase::deleting, Phase::uploading, Phase::playlists, Phase::done));
    // Start, uploading, per upload (announce, one count, finish), playlists, done.
    ASSERT_EQ(all.size(), 10u);
    // Index 0 is the start and 1 the uploading phase; 2 to 4 belong to A, 5 to 7 to B, 8 is
    // playlists and 9 done. The totals are known from the first report on.
    EXPECT_EQ(all[0].filesTotal, 2);
    EXPECT_EQ(all[0].bytesTotal, 2000);
    EXPECT_EQ(all[0].currentTitle, std::nullopt);
    EXPECT_EQ(all[2].currentTitle, "Song A");
    EXPECT_EQ(all[3].bytesDone, 1000);
    EXPECT_EQ(all[7].filesDone, 2);
    // B has just finished and no upload is left running, so there is no title to show.
    EXPECT_EQ(all[7].currentTitle, std::nullopt);
    EXPECT_EQ(all[9].phase, Phase::done);
    EXPECT_EQ(all[9].bytesDone, 2000);
}

TEST(SyncRunnerTest, EmptyPlanStillPassesThroughAllFourPhases) {
    FakePhone phone;
    Reports reports;
    FakeClock clock;
    // With nothing to do, each phase is still reported once, and the playlists and the library are
    // still put.
    SyncRunner::run(SyncPlan{}, phone, 3, reports.callback(), {}, clock.clock());
    const std::vector<SyncProgress> all = reports.all();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_THAT(reports.phases(), ElementsAre(Phase::deleting, Phase::uploading, Phase::playlists, Phase::done));
    EXPECT_EQ(all[0].filesTotal, 0);
    EXPECT_EQ(all[0].bytesTotal, 0);
    EXPECT_THAT(phone.log(), ElementsAre("info", "putPlaylists", "putLibrary"));
}

TEST(SyncRunnerTest, AFailureOfThePhoneAsAWholeEndsTheRunThere) {
    struct Case {
        std::string failing;
        std::vector<std::string> log;
    };
    const std::vector<std::string> all{"info",         "deleteTrack 0000000000000001", "deleteTrack 0000000000000002",
                                       "upload A from 0", "deleteCover K1",            "deleteCover K2",
                                       "putPlaylists", "putLibrary"};
    // The first n lines of the full log. The failing call is logged before it throws, so it is the
    // last line of each expected prefix: a failure of "deleteCover K1" gives the first five.
    const auto upTo = [&](std::size_t n) { return std::vector<std::string>(all.begin(), all.begin() + n); };
    const std::vector<Case> cases{
        {"info", upTo(1)},
        {"deleteTrack 0000000000000001", upTo(2)},  // later deletes are not attempted
        {"deleteCover K1", upTo(5)},
        {"putPlaylists", upTo(7)},
        {"putLibrary", upTo(8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        FakePhone phone;
        // The same 500 that is merely collected for a single cover upload ends the run for each of
        // these calls.
        phone.failOn[c.failing] = failure(ZorbitsError::http(500, "boom"));
        SyncPlan plan = uploadsOnly(1);
        plan.deletes = {"0000000000000001", "0000000000000002"};
        plan.coverDeletes = {"K1", "K2"};
        Reports reports;
        FakeClock clock;
        EXPECT_EQ(zorbitsErrorOf([&] { SyncRunner::run(plan, phone, 3, reports.callback(), {}, clock.clock()); }),
                  ZorbitsError::http(500, "boom"));
        EXPECT_EQ(phone.log(), c.log);
        // A run that ends with an error must not have told its listener that it was done.
        for (const SyncProgress& p : reports.all()) EXPECT_NE(p.phase, Phase::done);
    }
}

TEST(SyncRunnerTest, FailedUploadsAreCollectedByTitleAndTheirBytesTakenOut) {
    FakePhone phone;
    SyncPlan plan = uploadsOnly(5);
    // Failed covers are listed as "Cover for" and their folder, so telling covers from songs by
    // the failure's title would miscount this one; the counts of uploads and covers below rule
    // that out.
    plan.uploads[1].track.title = "Cover for Me";  // a song, whatever its title says
    phone.script("B", {{.sent = {300, 600}, .error = failure(ZorbitsError::unauthorized()), .holds = std::nullopt}});
    const FakePhone::Attempt drop{.sent = {100}, .error = transportDrop(), .holds = std::nullopt};
    // Each call for D takes one entry, an ask for the last byte included, so these three cover the
    // whole retry. A fourth call would find the script empty and be accepted, and D would wrongly
    // succeed.
    phone.script("D", {drop, drop, drop});
    Reports reports;
    FakeClock clock;

    const SyncReport report = SyncRunner::run(plan, phone, 1, reports.callback(), {}, clock.clock());

    EXPECT_EQ(report.uploaded, 3);
    EXPECT_EQ(report.covers, 0);
    // The text of a system error depends on the platform's library, so it is taken from an equal
    // error rather than written out.
    const std::string reset = std::system_error(std::make_error_code(std::errc::connection_reset)).what();
    EXPECT_THAT(report.failed, ElementsAre(SyncFailure{"Cover for Me", ZorbitsError::unauthorized().what()},
                                           SyncFailure{"Song D", reset}));
    // A, C and E in full; the 600 bytes of B and the 100 of D do not count.
    EXPECT_EQ(report.bytesSent, 3000);
    // Both waits belong to D, one between each two attempts and none after the last. B's
    // unauthorized answer is not retried.
    EXPECT_EQ(clock.waits(), (std::vector<std::chrono::steady_clock::duration>{1s, 2s}));

    const std::vector<SyncProgress> all = reports.all();
    std::int64_t filesDone = 0;
    bool sawBytesTakenOut = false;
    // Compares each report with the one before it. Failed files count towards filesDone, so it
    // never falls and ends at 5, while bytesDone may fall when a failed upload's bytes are taken
    // out.
    for (std::size_t i = 1; i < all.size(); ++i) {
        EXPECT_GE(all[i].filesDone, filesDone);
        EXPECT_LE(all[i].filesDone, all[i].filesTotal);
        filesDone = all[i].filesDone;
        // B reached 1600 (A's 1000 + 600) before its bytes were taken out.
        if (all[i - 1].bytesDone == 1600 && all[i].bytesDone == 1000) sawBytesTakenOut = true;
    }
    EXPECT_TRUE(sawBytesTakenOut);
    EXPECT_EQ(all.back().filesDone, 5);
    EXPECT_EQ(all.back().bytesDone, 3000);
}

TEST(SyncRunnerTest, AtMostConcurrencyUploadsRunAndTheNextStartsWhenOneEnds) {
    struct Case {
        std::int64_t concurrency;
        std::size_t running;
    };
    // Zero and negative values still run one upload at a time, and kMax is bounded by the ten
    // uploads there are.
    for (const Case& c : std::vector<Case>{{0, 1}, {1, 1}, {3, 3}, {-5, 1}, {kMax, 10}}) {
        SCOPED_TRACE(c.concurrency);
        FakePhone phone;
        const SyncPlan plan = uploadsOnly(10);
        BackgroundRun run(phone, plan, c.concurrency);
        for (std::size_t k = 0; k < 10; ++k) {
            // With three slots, three uploads must have started before A is released, four before
            // B, and from k = 7 on all ten.
            const std::size_t expected = std::min(k + c.running, std::size_t{10});
            ASSERT_TRUE(phone.waitForStarted(expected));
            // The wait above is met by more starts than expected too; this check catches a runner
            // that has already started one too many.
            EXPECT_EQ(phone.started().size(), expected);  // the others wait for a free slot
            phone.release(plan.uploads[k].track.pid);
        }
        run.join();
        EXPECT_EQ(phone.maxInFlight(), static_cast<int>(c.running));
        // The first ones start together; each later one alone, in plan order.
        std::vector<std::string> started = phone.started();
        // Only the first group is sorted, as its threads may reach the phone in any order. The
        // rest stays as it was, so a later upload started out of plan order still fails the
        // comparison.
        std::sort(started.begin(), started.begin() + static_cast<std::ptrdiff_t>(c.running));
        EXPECT_THAT(started, ElementsAre("A", "B", "C", "D", "E", "F", "G", "H", "I", "J"));
        ASSERT_TRUE(run.report);
        EXPECT_EQ(run.report->uploaded, 10);
        EXPECT_EQ(run.report->bytesSent, 10'000);
    }
}

TEST(SyncRunnerTest, CurrentTitleIsTheEarliestStartedUploadStillRunning) {
    FakePhone phone;
    const SyncPlan plan = uploadsOnly(3);
    BackgroundRun run(phone, plan, 2);
    ASSERT_TRUE(phone.waitForStarted(2));
    phone.release("B");
    // C must be running before A is let go, so that the report of A's end has a running upload to
    // name.
    ASSERT_TRUE(phone.waitForStarted(3));
    phone.release("A");
    // C is held until the end of A has been reported; released sooner, it could finish first and
    // the second title would be a matter of luck.
    ASSERT_TRUE(run.reports.waitForFilesDone(2));
    phone.release("C");
    run.join();

    std::map<std::int64_t, std::optional<std::string>> titleWhenFinished;  // first report of each filesDone
    // try_emplace keeps the first report for each count, the one sent as the upload ended; later
    // reports with the same filesDone may carry other titles.
    for (const SyncProgress& p : run.reports.all())
        if (p.phase == Phase::uploading && p.filesDone > 0) titleWhenFinished.try_emplace(p.filesDone, p.currentTitle);
    EXPECT_EQ(titleWhenFinished[1], "Song A");  // B ended while A still ran
    EXPECT_EQ(titleWhenFinished[2], "Song C");
    EXPECT_EQ(titleWhenFinished[3], std::nullopt);
}

TEST(SyncRunnerTest, CancellationStartsNoNewUploadAndEndsWithCancelled) {
    FakePhone phone;
    const SyncPlan plan = uploadsOnly(6);
    std::stop_source stop;
    BackgroundRun run(phone, plan, 2, stop.get_token());
    ASSERT_TRUE(phone.waitForStarted(2));
    // The token reaches the two uploads held at the gate, where the fake's wait returns false and
    // throws Cancelled.
    stop.request_stop();  // the two running uploads end as their requests are cancelled
    run.join();

    ASSERT_TRUE(run.error);
    EXPECT_THROW(std::rethrow_exception(run.error), Cancelled);
    EXPECT_THAT(phone.started(), UnorderedElementsAre("A", "B"));  // the two start together
    // The whole log: neither the four remaining uploads nor the playlists and the library may
    // follow a stop.
    EXPECT_THAT(phone.log(), UnorderedElementsAre("info", "upload A from 0", "upload B from 0"));
    EXPECT_THAT(run.reports.phases(), ElementsAre(Phase::deleting, Phase::uploading));
    EXPECT_TRUE(run.clock.waits().empty());  // a cancelled request is not retried
    // The interrupted songs were not sent: no report counts them as done.
    for (const SyncProgress& p : run.reports.all()) EXPECT_EQ(p.filesDone, 0);
}

TEST(SyncRunnerTest, AnUploadDroppedTwiceResumesFromWhatThePhoneHoldsAndSucceeds) {
    FakePhone phone;
    SyncPlan plan;
    plan.uploads = {upload("A", 10'000, 2'000)};
    // The ask from 9999 is turned away before it takes an entry, so the second entry serves the
    // upload from 3000 and the third the one from 7000: 3000 + 4000 = 7000, and 7000 + 3000
    // completes the 10,000.
    phone.script("A", {{.sent = {1'000}, .error = transportDrop(), .holds = 3'000},
                       {.sent = {4'000}, .error = failure(ZorbitsError::rangeMismatch(7'000)), .holds = 7'000},
                       {.sent = {1'500, 3'000}, .error = nullptr, .holds = std::nullopt}});
    Reports reports;
    FakeClock clock;

    const SyncReport report = SyncRunner::run(plan, phone, 3, reports.callback(), {}, clock.clock());

    // After the drop the phone is asked what it kept by offering it the last byte (its 416
    // says 3000); the 416 of the next attempt says 7000 itself. The manifest is not read.
    EXPECT_THAT(phone.log(), ElementsAre("info", "upload A from 2000", "upload A from 9999", "upload A from 3000",
                                         "upload A from 7000", "putPlaylists", "putLibrary"));
    EXPECT_EQ(clock.waits(), (std::vector<std::chrono::steady_clock::duration>{1s, 2s}));
    EXPECT_TRUE(report.failed.empty());
    EXPECT_EQ(report.uploaded, 1);
    // The 2,000 bytes the phone held before the run are not counted: 10,000 - 2,000.
    EXPECT_EQ(report.bytesSent, 8'000);
    // The two simulated waits, 1 s and 2 s.
    EXPECT_EQ(report.seconds, 3.0);
    // The bytes count from the planned offset of 2,000: resuming at 3,000 starts at 1,000, and
    // 4,000 more bytes make 5,000. The first value is the report that opens the uploading phase.
    std::vector<std::int64_t> bytesDone;
    for (const SyncProgress& p : reports.all())
        if (p.phase == Phase::uploading) bytesDone.push_back(p.bytesDone);
    // announce, count, announce (the ask), announce (from 3000), count, announce (from
    // 7000), counts, finish
    EXPECT_THAT(bytesDone, ElementsAre(0, 0, 1'000, 0, 1'000, 5'000, 5'000, 6'500, 8'000, 8'000));
}

TEST(UploadWithRetryTest, TheLastByteAsksThePhoneWhatItKeptAndCompletesAFileItHoldsAllButIt) {
    FakePhone phone;
    // The phone kept all but the last byte of the dropped attempt: the ask completes it.
    phone.script("A", {{.sent = {990}, .error = transportDrop(), .holds = 999},
                       {.sent = {1}, .error = nullptr, .holds = std::nullopt}});
    FakeClock clock;
    std::vector<std::int64_t> counts;
    SyncRunner::uploadWithRetry(upload("A", 1000), phone, 3, [&](std::int64_t n) { counts.push_back(n); }, {},
                                clock.clock());
    EXPECT_THAT(phone.log(), ElementsAre("upload A from 0", "upload A from 999"));
    // The fourth value is the 999 bytes held plus the one just sent. The third shows the count
    // going back to 0 while the phone is asked.
    EXPECT_THAT(counts, ElementsAre(0, 990, 0, 1000));

    // An attempt that sent nothing changed nothing on the phone: it goes again from where it was.
    FakePhone quiet;
    // One drop without a single count, after which the script is empty and the second call is
    // accepted. No ask for the last byte comes between them.
    quiet.script("A", {{.sent = {}, .error = transportDrop(), .holds = std::nullopt}});
    SyncRunner::uploadWithRetry(upload("A", 1000, 40), quiet, 3, [](std::int64_t) {}, {}, clock.clock());
    EXPECT_THAT(quiet.log(), ElementsAre("upload A from 40", "upload A from 40"));
}

TEST(UploadWithRetryTest, RetriesOnlyRangeMismatchAndTransportErrors) {
    struct Case {
        std::string name;
        std::exception_ptr error;
        std::int64_t attempts;
        std::size_t uploads;
        std::size_t waits;
    };
    // The columns after the error are the attempts allowed, the uploads expected and the waits
    // expected; there is one wait fewer than uploads. A filesystem_error is a system_error and so
    // is retried like a dropped connection.
    const std::vector<Case> cases{
        {"unauthorized", failure(ZorbitsError::unauthorized()), 3, 1, 0},
        {"notEnoughSpace", failure(ZorbitsError::notEnoughSpace(0, 0)), 3, 1, 0},
        {"phoneRefused", failure(ZorbitsError::phoneRefused("bad path x")), 3, 1, 0},
        {"rangeMismatch", failure(ZorbitsError::rangeMismatch(7)), 3, 3, 2},
        {"transport", transportDrop(), 3, 3, 2},
        {"unreadable file", failure(std::filesystem::filesystem_error("read", std::make_error_code(std::errc::io_error))), 3, 3, 2},
        // The file changed since planning: every retry would fail the same way.
        {"file changed", failure(UploadFileChanged("/m/a.mp3", 100, 90)), 3, 1, 0},
        {"one attempt", transportDrop(), 1, 1, 0},
        {"a negative count of attempts", transportDrop(), -1, 0, 0},
        {"no attempts", transportDrop(), 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePhone phone;
        // It sends no counts, so no ask for the last byte slips in and the number of uploads
        // equals the number of attempts.
        const FakePhone::Attempt failing{.sent = {}, .error = c.error, .holds = std::nullopt};
        // Four entries for at most three attempts: a fourth attempt would fail as well and show up
        // in the count instead of passing unnoticed.
        phone.script("A", {failing, failing, failing, failing});
        FakeClock clock;
        std::exception_ptr thrown;
        try {
            SyncRunner::uploadWithRetry(upload("A", 100), phone, c.attempts, [](std::int64_t) {}, {}, clock.clock());
        } catch (...) {
            thrown = std::current_exception();
        }
        ASSERT_TRUE(thrown);
        // With no attempt allowed there is no error from the phone to pass on, yet the call must
        // not look like a success, so it throws a general one.
        if (c.uploads == 0) {
            EXPECT_EQ(describe(thrown), ZorbitsError::badResponse("upload failed").what());
        } else {
            EXPECT_EQ(describe(thrown), describe(c.error));
        }
        EXPECT_EQ(phone.started().size(), c.uploads);
        EXPECT_EQ(clock.waits().size(), c.waits);
    }
}

TEST(UploadWithRetryTest, ProgressCountsFromTheResumeOffsetAndMayDropOnARestartBelowIt) {
    FakePhone phone;
    // The phone lost its partial: its 416 says 0, and the retry starts from there.
    phone.script("A", {{.sent = {50}, .error = transportDrop(), .holds = 0},
                       {.sent = {400, 1000}, .error = nullptr, .holds = std::nullopt}});
    FakeClock clock;
    std::vector<std::int64_t> counts;
    SyncRunner::uploadWithRetry(upload("A", 1000, 100), phone, 3, [&](std::int64_t n) { counts.push_back(n); }, {},
                                clock.clock());
    EXPECT_THAT(phone.log(), ElementsAre("upload A from 100", "upload A from 999", "upload A from 0"));
    // The restart at 0 lies below the planned offset of 100. It counts from 0, not from -100, so
    // the bytes sent again show as 400 and 1000; the total may fall but does not go negative.
    EXPECT_THAT(counts, ElementsAre(0, 50, 0, 0, 400, 1000));
}

TEST(UploadWithRetryTest, ThePhonesOwnAnswerToTheAskEndsTheRetry) {
    FakePhone phone;
    // For a file of 10 bytes the last byte is at offset 9, so this fails the ask and nothing else.
    phone.failOn["upload A from 9"] = failure(ZorbitsError::unauthorized());
    phone.script("A", {{.sent = {5}, .error = transportDrop(), .holds = std::nullopt}});
    FakeClock clock;
    // The answer to the ask replaces the dropped connection as the error thrown, and no third
    // upload follows, although three attempts were allowed.
    EXPECT_EQ(zorbitsErrorOf([&] {
                  SyncRunner::uploadWithRetry(upload("A", 10), phone, 3, [](std::int64_t) {}, {}, clock.clock());
              }),
              ZorbitsError::unauthorized());
    EXPECT_THAT(phone.log(), ElementsAre("upload A from 0", "upload A from 9"));
}

TEST(UploadWithRetryTest, HostileCountsFromThePhoneNeverOverflow) {
    // A received count outside the file restarts it from 0; counts near the 64-bit limits saturate.
    for (std::int64_t received : {kMin, std::int64_t{-1}, std::int64_t{1000}, kMax}) {
        SCOPED_TRACE(received);
        FakePhone phone;
        // Set through failOn because the fake's own 416 reports just what it holds. It throws
        // before the script is read, so the second entry is left for the restart from 0.
        phone.failOn["upload A from 999"] = failure(ZorbitsError::rangeMismatch(received));
        phone.script("A", {{.sent = {kMax}, .error = transportDrop(), .holds = std::nullopt},
                           {.sent = {kMax}, .error = nullptr, .holds = std::nullopt}});
        FakeClock clock;
        std::vector<std::int64_t> counts;
        SyncRunner::uploadWithRetry(upload("A", 1000, 10), phone, 3, [&](std::int64_t n) { counts.push_back(n); }, {},
                                    clock.clock());
        EXPECT_THAT(phone.log(), ElementsAre("upload A from 10", "upload A from 999", "upload A from 0"));
        EXPECT_THAT(counts, ElementsAre(0, kMax, 0, 0, kMax));
    }
    // A plan whose resume offset came from a hostile manifest.
    FakePhone phone;
    phone.script("A", {{.sent = {}, .error = transportDrop(), .holds = 5}, {.sent = {kMax}, .error = nullptr, .holds = std::nullopt}});
    FakeClock clock;
    std::vector<std::int64_t> counts;
    SyncRunner::uploadWithRetry(upload("A", 1000, kMin), phone, 3, [&](std::int64_t n) { counts.push_back(n); }, {},
                                clock.clock());
    // The attempt that sent nothing is simply made again, so each of the two starts at 0, and
    // adding kMax to that stays within range.
    EXPECT_THAT(counts, ElementsAre(0, 0, kMax));
}

TEST(SyncRunnerTest, HostileCountsSaturateTheTotals) {
    FakePhone phone;
    SyncPlan plan = uploadsOnly(3);
    // 1000 minus kMin does not fit in 64 bits, so A alone already brings the total to kMax, and
    // adding B and C must not push it over.
    plan.uploads[0].resumeFrom = kMin;  // bytesToSend saturates too
    for (const char* pid : {"A", "B"}) phone.script(pid, {{.sent = {kMax}, .error = nullptr, .holds = std::nullopt}});
    phone.script("C", {{.sent = {kMax}, .error = failure(ZorbitsError::unauthorized()), .holds = std::nullopt}});
    Reports reports;
    FakeClock clock;
    const SyncReport report = SyncRunner::run(plan, phone, 1, reports.callback(), {}, clock.clock());
    EXPECT_EQ(reports.all().front().bytesTotal, kMax);
    EXPECT_EQ(report.uploaded, 2);
    // Saturated at the top, so taking C's bytes out leaves less than A and B sent: a hostile
    // phone gets wrong totals, never undefined arithmetic.
    EXPECT_GE(report.bytesSent, 0);
}

TEST(SyncRunnerClockTest, SteadyWaitEndsOnTimeOrOnStop) {
    const SyncRunner::Clock clock = SyncRunner::steadyClock();
    const auto before = clock.now();
    // An empty stop token can never be stopped, so this wait has to run its full time.
    clock.wait(2ms, {});
    EXPECT_GE(clock.now() - before, 2ms);

    std::stop_source stopped;
    stopped.request_stop();
    // A stop requested beforehand must end the wait at once rather than after the hour.
    EXPECT_THROW(clock.wait(1h, stopped.get_token()), Cancelled);

    // A stop while waiting wakes the wait; if it did not, this test would take an hour.
    std::stop_source stop;
    bool cancelled = false;
    std::jthread waiter([&] {
        try {
            clock.wait(1h, stop.get_token());
        } catch (const Cancelled&) {
            cancelled = true;
        }
    });
    // This may run before or after the thread begins to wait; both orders must end in Cancelled.
    stop.request_stop();
    // The join also makes the plain bool readable here, since the thread's write to it is finished
    // by then.
    waiter.join();
    EXPECT_TRUE(cancelled);
}

TEST(UploadWithRetryTest, AStopDuringTheWaitBeforeARetryEndsWithCancelled) {
    FakePhone phone;
    std::stop_source stop;
    // The stop comes while the first attempt runs. The ungated fake does not look at the token, so
    // the attempt still ends in its dropped connection, and the stop is left for the wait before
    // the retry to notice.
    phone.onUpload = [&] { stop.request_stop(); };
    phone.script("A", {{.sent = {}, .error = transportDrop(), .holds = std::nullopt}});
    EXPECT_THROW(SyncRunner::uploadWithRetry(upload("A", 10), phone, 3, [](std::int64_t) {}, stop.get_token(),
                                             SyncRunner::steadyClock()),
                 Cancelled);
    EXPECT_THAT(phone.log(), ElementsAre("upload A from 0"));  // no manifest, no retry
}

TEST(SyncRunnerTest, APhoneWhoseStorageIsFullStopsTheUploadsAndNothingItRefusedCountsAsSent) {
    FakePhone phone;
    SyncPlan plan = uploadsOnly(5);
    plan.covers = {{.key = "K1", .dir = "X/One", .jpeg = {1}, .sha256 = ""}};
    // The phone's 507 answer, as the client maps it.
    phone.script("C", {{.sent = {300}, .error = failure(ZorbitsError::notEnoughSpace(0, 0)), .holds = std::nullopt}});
    Reports reports;
    FakeClock clock;

    // One at a time, so D and E have not started when C is refused; with more slots some of them
    // could already be running.
    const SyncReport report = SyncRunner::run(plan, phone, 1, reports.callback(), {}, clock.clock());

    // Only the uploads stop: the cover, the playlists and the library still go out.
    EXPECT_THAT(phone.log(), ElementsAre("info", "upload A from 0", "upload B from 0", "upload C from 0", "putCover K1",
                                         "putPlaylists", "putLibrary"));
    EXPECT_EQ(report.uploaded, 2);
    EXPECT_THAT(report.failed, ElementsAre(SyncFailure{"Song C", "The phone's storage is full."}));
    // D and E. They are counted apart from the failures, since the phone was not asked about them.
    EXPECT_EQ(report.notSent, 2);
    EXPECT_EQ(report.bytesSent, 2000);
    EXPECT_TRUE(clock.waits().empty());
    const SyncProgress last = reports.all().back();
    // A, B and the refused C. The 300 bytes C had reported are taken out, which leaves the 2000 of
    // A and B.
    EXPECT_EQ(last.filesDone, 3);
    EXPECT_EQ(last.filesFailed, 1);  // two sent, one refused, two never tried
    EXPECT_EQ(last.bytesDone, 2000);
}

TEST(SyncRunnerTest, PlaylistsTooLargeForThePhoneAreLeftOutLargestFirstAndTheRunCompletes) {
    const auto playlist = [](std::string name, std::size_t songs) {
        return SyncPlan::Playlist{std::move(name), std::vector<std::string>(songs, "0000000000000001"), {}, false};
    };
    struct Case {
        std::string name;
        std::size_t phoneTakes;  // the most songs of a playlist the phone takes
        std::vector<SyncFailure> failed;
        std::int64_t playlists;
    };
    // The playlists have 1, 9 and 4 songs. A phone that takes 5 refuses until the one with 9 is
    // gone; one that takes 2 refuses again until the one with 4 is gone, so the failures are
    // listed largest first.
    const std::vector<Case> cases{
        {"one too large", 5, {{"Playlist Huge", "too large for the phone (9 songs), so it was left out"}}, 2},
        {"two too large", 2,
         {{"Playlist Huge", "too large for the phone (9 songs), so it was left out"},
          {"Playlist Big", "too large for the phone (4 songs), so it was left out"}},
         1},
        {"all fit", 100, {}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePhone phone;
        // Judges whatever list the runner sends, so each shorter list gets a fresh answer: 413 as
        // long as one playlist is over the limit.
        phone.onPlaylists = [&](const std::vector<SyncPlan::Playlist>& sent) {
            for (const SyncPlan::Playlist& p : sent)
                if (p.tracks.size() > c.phoneTakes) throw ZorbitsError::http(413, "too_large");
        };
        SyncPlan plan;
        plan.playlists = {playlist("Small", 1), playlist("Huge", 9), playlist("Big", 4)};
        Reports reports;
        FakeClock clock;
        const SyncReport report = SyncRunner::run(plan, phone, 3, reports.callback(), {}, clock.clock());
        EXPECT_EQ(report.failed, c.failed);
        EXPECT_EQ(report.playlists, c.playlists);
        EXPECT_EQ(phone.log().back(), "putLibrary");  // the rest of the sync went on
        EXPECT_EQ(reports.phases().back(), Phase::done);
    }
    // Another answer of the phone is not a size problem: the run ends with it.
    FakePhone phone;
    phone.onPlaylists = [](const auto&) { throw ZorbitsError::http(500, "internal"); };
    SyncPlan plan;
    plan.playlists = {playlist("Small", 1)};
    Reports reports;
    FakeClock clock;
    EXPECT_EQ(zorbitsErrorOf([&] { SyncRunner::run(plan, phone, 3, reports.callback(), {}, clock.clock()); }),
              ZorbitsError::http(500, "internal"));
}

TEST(SyncRunnerTest, AFileChangedWhileItWasSentFailsAndThePhonesMixedCopyGoes) {
    FakePhone phone;
    SyncPlan plan = uploadsOnly(2);
    // All 1000 bytes went out before the change was noticed, so the phone may hold a whole file
    // made of two versions.
    phone.script("A", {{.sent = {1000},
                        .error = failure(UploadFileChanged::whileSending("/m/a.mp3", 1000, 1000)),
                        .holds = std::nullopt}});
    Reports reports;
    FakeClock clock;
    const SyncReport report = SyncRunner::run(plan, phone, 1, reports.callback(), {}, clock.clock());
    // The delete follows at once, before B, so the mixed copy is gone even if a later step ends
    // the run.
    EXPECT_THAT(phone.log(), ElementsAre("info", "upload A from 0", "deleteTrack A", "upload B from 0", "putPlaylists",
                                         "putLibrary"));
    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_EQ(report.failed[0].title, "Song A");
    EXPECT_THAT(report.failed[0].error, ::testing::HasSubstr("changed while it was sent"));
    EXPECT_EQ(report.uploaded, 1);
    // These are B's bytes; the 1000 sent for A are taken out again.
    EXPECT_EQ(report.bytesSent, 1000);
    EXPECT_TRUE(clock.waits().empty());  // not retried: the next sync sends it whole
}

}  // namespace
}  // namespace zorbits

// The runner against zorbits-phone over real TLS on loopback, paired as the computer pairs:
// what the phone ends up holding, and the faults the phone injects on request (dropped
// uploads, error answers, slow answers).
#include "zorbits/sync/sync_runner.h"

#include "support/phone_api_stub.h"
#include "support/sim_phone.h"
#include "sync/sync_runner_recorders.h"
#include "support/temp_dir.h"
#include "zorbits/core/error.h"
#include "zorbits/core/locked.h"
#include "zorbits/model/covers.h"
#include "zorbits/sync/phone_link.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <thread>

namespace zorbits {
namespace {

using namespace std::chrono_literals;
using Phase = SyncProgress::Phase;
using ::testing::ElementsAre;
using ::testing::IsSubsetOf;

// Reads the file as raw bytes. A path that cannot be opened gives an empty string rather than an
// error, so a song missing from the phone shows up as a mismatch with its source.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The real client, with a record of the runner's upload calls: the offsets each pid was
// sent from, and the most uploads that were running at once.
class WatchedClient : public test::PhoneApiStub {
public:
    explicit WatchedClient(PhoneApi& inner) : PhoneApiStub(&inner), inner_(inner) {}

    std::map<std::string, std::vector<std::int64_t>> offsets() const {
        return calls_.withLock([](const Calls& c) { return c.offsets; });
    }
    int mostAtOnce() const {
        return calls_.withLock([](const Calls& c) { return c.most; });
    }

    // The offset goes in before the call is passed on, so attempts that fail are recorded too.
    // Counting up and taking the peak happen under one lock, so overlapping uploads cannot miss
    // each other.
    void uploadTrack(const SyncPlan::Upload& upload, std::int64_t from, const SentCallback& sent,
                     std::stop_token s) override {
        calls_.withLock([&](Calls& c) {
            c.offsets[upload.track.pid].push_back(from);
            c.most = std::max(c.most, ++c.running);
        });
        // Counts the upload out in a destructor, because the inner call may leave by an exception:
        // a dropped or cancelled upload would otherwise stay counted as running and push up the
        // peak.
        struct Ended {
            Locked<Calls>& calls;
            ~Ended() {
                calls.withLock([](Calls& c) { --c.running; });
            }
        } ended{calls_};
        inner_.uploadTrack(upload, from, sent, s);
    }

private:
    struct Calls {
        std::map<std::string, std::vector<std::int64_t>> offsets;
        int running = 0;
        int most = 0;
    };
    PhoneApi& inner_;
    Locked<Calls> calls_;
};

using test::Reports;

// Real time for the report; the phone does not care how long the computer waited.
struct InstantWaits : test::RecordedWaits {
    InstantWaits() : RecordedWaits(Time::steady) {}
};

class SyncRunnerOnPhoneTest : public ::testing::Test {
protected:
    SyncRunnerOnPhoneTest() { restart(); }

    // A fresh phone (and a client paired with it): a phone's connections outlive a run.
    void restart() {
        client_.reset();
        phone_.reset();
        phone_ = std::make_unique<test::SimPhoneProcess>(ZORBITS_PHONE_PROGRAM);
        client_ = phone_->pair();
    }
    test::SimPhoneProcess& phone() { return *phone_; }
    PhoneClient& client() { return *client_; }

    // A song whose file holds `size` bytes that differ from every other song's.
    SyncPlan::Upload song(int n, std::int64_t size) {
        LibraryTrack track;
        track.pid = pidString(0xA000 + static_cast<std::uint64_t>(n));
        track.title = "Song " + std::to_string(n);
        track.artist = "Artist";
        track.album = "Album";
        track.durationMs = 180'000;
        track.fileURL = (files_ / (track.pid + ".mp3")).string();
        std::string bytes(static_cast<std::size_t>(size), '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 31 + n * 7) % 251);
        std::ofstream(track.fileURL, std::ios::binary) << bytes;
        return SyncPlan::Upload{.track = track,
                                .path = "Artist/Album/" + std::to_string(n) + " Song.mp3",
                                .size = size,
                                .sourceModified = 1'700'000'000,
                                .resumeFrom = 0};
    }

    // The byte need is worked out from p itself, so the uploads must be in place first. Deletes,
    // covers and playlists that a test adds later do not change it.
    SyncPlan plan(std::vector<SyncPlan::Upload> uploads) const {
        SyncPlan p;
        p.uploads = std::move(uploads);
        p.bytesNeeded = p.bytesToSend();
        return p;
    }

    // The phone's logged requests as "METHOD path status".
    std::vector<std::string> requests() {
        std::vector<std::string> out;
        const Json log = phone().control("GET", "/log");
        for (const Json& r : log["requests"])
            out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>() + " " +
                          std::to_string(r["status"].get<int>()));
        return out;
    }
    std::set<std::string> pidsOnPhone(const char* list) {
        std::set<std::string> out;
        const Json state = phone().control("GET", "/state");
        for (const Json& t : state["manifest"][list]) out.insert(t["pid"].get<std::string>());
        return out;
    }

    // The songs of `p` that the phone does not hold whole, each resumed from the partial it
    // keeps of that very file, as the next plan has them.
    SyncPlan nextPlan(const SyncPlan& p) {
        const Json manifest = phone().control("GET", "/state")["manifest"];
        std::set<std::string> whole;
        for (const Json& t : manifest["tracks"]) whole.insert(t["pid"].get<std::string>());
        std::map<std::string, std::int64_t> partial;
        for (const Json& t : manifest["partial"])
            partial[t["pid"].get<std::string>()] = t["received"].get<std::int64_t>();
        std::vector<SyncPlan::Upload> left;
        for (SyncPlan::Upload u : p.uploads) {
            if (whole.contains(u.track.pid)) continue;
            const auto it = partial.find(u.track.pid);
            u.resumeFrom = it != partial.end() ? it->second : 0;
            left.push_back(std::move(u));
        }
        return plan(std::move(left));
    }
    // A client of the paired phone whose every step gives up after `idle` without progress.
    std::unique_ptr<PhoneClient> clientWithIdleTimeout(std::chrono::milliseconds idle) {
        const Zorbits::Exchange exchange = phone().pairing();
        HttpsSession::Options options;
        options.idleTimeout = idle;
        return std::make_unique<PhoneClient>(phone().baseURL(), PhoneClient::Trust::pinned(exchange.fingerprint),
                                             exchange.token, options);
    }

    // Members are destroyed in reverse order: the client first, then the phone, and the source
    // files last, when neither can still use them.
    test::TempDir files_{"zorbits-runner-files"};
    std::unique_ptr<test::SimPhoneProcess> phone_;
    std::unique_ptr<PhoneClient> client_;
};

TEST_F(SyncRunnerOnPhoneTest, SpaceCheckUsesThePhonesFreeBytesAndKeepsTheReserve) {
    struct Case {
        std::int64_t freeBytes;
        std::int64_t needed;
        bool passes;
    };
    // The reserve shows at the edge: 600,000,000 free less 100,000,000 needed leaves 500,000,000
    // and passes, while one byte more leaves 499,999,999 and fails. A negative need frees space:
    // 100,000,000 free becomes 550,000,000 in the third case and 400,000,000, too little, in the
    // fourth.
    for (const Case& c : std::vector<Case>{{600'000'000, 100'000'000, true},
                                           {600'000'000, 100'000'001, false},
                                           {100'000'000, -450'000'000, true},
                                           {100'000'000, -300'000'000, false}}) {
        SCOPED_TRACE(testing::Message() << "free " << c.freeBytes << " needed " << c.needed);
        phone().control("POST", "/storage", Json{{"totalBytes", 64'000'000'000}, {"freeBytes", c.freeBytes}});
        phone().control("DELETE", "/log");
        SyncPlan p;
        p.deletes = {pidString(0xDEAD)};  // not on the phone
        p.bytesNeeded = c.needed;
        InstantWaits waits;
        if (c.passes) {
            const SyncReport report = SyncRunner::run(p, client(), 3, [](const SyncProgress&) {}, {}, waits.clock());
            EXPECT_EQ(report.deleted, 1);  // answered 404
            EXPECT_THAT(requests(), ElementsAre("GET /v1/info 200", "DELETE /v1/tracks/000000000000DEAD 404",
                                                "PUT /v1/playlists 200", "PUT /v1/library 200"));
        } else {
            try {
                SyncRunner::run(p, client(), 3, [](const SyncProgress&) {}, {}, waits.clock());
                ADD_FAILURE() << "the run passed";
            } catch (const ZorbitsError& e) {
                EXPECT_EQ(e, ZorbitsError::notEnoughSpace(c.needed, c.freeBytes));
            }
            EXPECT_THAT(requests(), ElementsAre("GET /v1/info 200"));  // nothing deleted
        }
    }
}

TEST_F(SyncRunnerOnPhoneTest, ARunLeavesThePhoneHoldingThePlanAndReportsItsPhasesInOrder) {
    const SyncPlan::Upload old = song(9, 5'000);
    client().uploadTrack(old, 0, [](std::int64_t) {});
    // Sizes on and off round numbers: 1 MiB plus 123, 64 KiB, a single byte and 2 MiB, 3,211,388
    // bytes together. With three uploads at once, the fourth song has to wait for a place.
    SyncPlan p = plan({song(1, (1 << 20) + 123), song(2, 64 << 10), song(3, 1), song(4, 2 << 20)});
    p.deletes = {old.track.pid, pidString(0xDEAD)};
    const Bytes jpeg1{0xFF, 0xD8, 0xFF, 0xD9}, jpeg2{0xFF, 0xD8, 0x01, 0xFF, 0xD9};
    p.covers = {{Covers::key("Artist/Album"), "Artist/Album", jpeg1, Covers::sha256Hex(jpeg1)},
                {Covers::key("Artist/Other"), "Artist/Other", jpeg2, Covers::sha256Hex(jpeg2)}};
    p.coverDeletes = {Covers::key("Gone/Away")};
    p.playlists = {{"Mix", {p.uploads[1].track.pid, p.uploads[0].track.pid}, {"Folder"}, false}};
    for (const SyncPlan::Upload& u : p.uploads) p.library.push_back(SyncPlan::TrackInfo::from(u.track));
    // The old song was put on the phone outside the run, so that one delete finds a track and the
    // other does not. Clearing the log here keeps that upload out of the counts below.
    phone().control("DELETE", "/log");
    Reports reports;
    InstantWaits waits;

    const SyncReport report = SyncRunner::run(p, client(), 3, reports.callback(), {}, waits.clock());

    EXPECT_EQ(report.uploaded, 4);
    EXPECT_EQ(report.deleted, 2);
    EXPECT_EQ(report.covers, 2);
    EXPECT_EQ(report.playlists, 1);
    EXPECT_TRUE(report.failed.empty());
    EXPECT_EQ(report.bytesSent, p.bytesToSend());
    EXPECT_GT(report.seconds, 0.0);
    // Covers have no phase of their own: they are sent after the last upload, before the
    // playlists.
    EXPECT_THAT(reports.phases(), ElementsAre(Phase::deleting, Phase::uploading, Phase::playlists, Phase::done));
    EXPECT_EQ(reports.all().back().filesDone, 4);
    EXPECT_EQ(reports.all().back().bytesDone, p.bytesToSend());

    const Json state = phone().control("GET", "/state");
    std::set<std::string> held;
    for (const Json& t : state["manifest"]["tracks"]) held.insert(t["pid"].get<std::string>());
    EXPECT_EQ(held, (std::set<std::string>{p.uploads[0].track.pid, p.uploads[1].track.pid, p.uploads[2].track.pid,
                                           p.uploads[3].track.pid}));
    for (const SyncPlan::Upload& u : p.uploads)
        EXPECT_EQ(readFile(phone().dataDir() / "music" / u.path), readFile(u.track.fileURL)) << u.path;
    EXPECT_EQ(state["manifest"]["covers"].size(), 2u);
    EXPECT_EQ(state["playlists"].size(), 1u);
    EXPECT_EQ(state["library"].size(), 4u);
    // Deletes before uploads, covers after them, playlists and library last.
    const std::vector<std::string> log = requests();
    // One info, two track deletes, four uploads, one cover delete, two covers, playlists and
    // library make twelve. The uploads, entries 3 to 6, are left out of the order checks because
    // they run at once and may be logged in any order.
    ASSERT_EQ(log.size(), 12u);
    EXPECT_THAT(std::vector(log.begin(), log.begin() + 3),
                ElementsAre("GET /v1/info 200", "DELETE /v1/tracks/" + old.track.pid + " 204",
                            "DELETE /v1/tracks/000000000000DEAD 404"));
    EXPECT_THAT(std::vector(log.begin() + 7, log.end()),
                ElementsAre("DELETE /v1/covers/" + p.coverDeletes[0] + " 404", "PUT /v1/covers/" + p.covers[0].key + " 200",
                            "PUT /v1/covers/" + p.covers[1].key + " 200", "PUT /v1/playlists 200", "PUT /v1/library 200"));
}

TEST_F(SyncRunnerOnPhoneTest, AnUploadDroppedTwiceResumesFromWhatThePhoneHoldsAndArrivesWhole) {
    const SyncPlan p = plan({song(1, 4 << 20)});
    // Traced: the first attempt sends from 0 and is cut at 1 MiB, the second sends from 1048576
    // and is cut at 2 MiB, the third sends from 2097152 and finishes, as the two drops are used
    // up. The two probes at 4194303 between them bring the calls to five.
    phone().control("POST", "/faults/drop", Json{{"afterBytes", 1 << 20}, {"count", 2}});
    WatchedClient watched(client());
    InstantWaits waits;

    const SyncReport report = SyncRunner::run(p, watched, 3, [](const SyncProgress&) {}, {}, waits.clock());

    EXPECT_TRUE(report.failed.empty());
    EXPECT_EQ(report.uploaded, 1);
    // Counts the file once: neither the probes nor the repeated attempts add to the total.
    EXPECT_EQ(report.bytesSent, 4 << 20);
    // Each drop is followed by an offer of the last byte, which the phone answers 416 with
    // what it kept: the retries go on from there without reading the manifest.
    constexpr std::int64_t last = (4 << 20) - 1;
    EXPECT_THAT(watched.offsets()[p.uploads[0].track.pid], ElementsAre(0, last, 1 << 20, last, 2 << 20));
    for (const std::string& r : requests()) EXPECT_EQ(r.find("/v1/manifest"), std::string::npos) << r;
    EXPECT_EQ(waits.waits(), (std::vector<std::chrono::steady_clock::duration>{1s, 2s}));
    EXPECT_EQ(readFile(phone().dataDir() / "music" / p.uploads[0].path), readFile(p.uploads[0].track.fileURL));
}

TEST_F(SyncRunnerOnPhoneTest, FailedUploadsAreRecordedByTitleAndTheirBytesTakenOut) {
    // Song 1 is dropped on every attempt, song 2 is refused as unauthorized, song 3 arrives.
    const SyncPlan p = plan({song(1, 1 << 20), song(2, 1 << 20), song(3, 300'000)});
    // Song 1 gets 256 KiB further on each attempt: it is cut at 262144, 524288 and 786432 bytes,
    // and then given up, still short of its 1 MiB.
    phone().control("POST", "/faults/drop", Json{{"afterBytes", 256 << 10}, {"count", 3}});
    phone().control("POST", "/faults/status", Json{{"prefix", "/v1/tracks/" + p.uploads[1].track.pid},
                                                   {"status", 401},
                                                   {"error", "unauthorized"},
                                                   {"count", 1}});
    WatchedClient watched(client());
    Reports reports;
    InstantWaits waits;

    // With one upload at a time the songs go in plan order, so the three drops all fall on song 1
    // and are used up before song 2 begins.
    const SyncReport report = SyncRunner::run(p, watched, 1, reports.callback(), {}, waits.clock());

    ASSERT_EQ(report.failed.size(), 2u);
    EXPECT_EQ(report.failed[0].title, "Song 1");
    EXPECT_FALSE(report.failed[0].error.empty());
    EXPECT_EQ(report.failed[1], (SyncFailure{"Song 2", ZorbitsError::unauthorized().what()}));
    EXPECT_EQ(report.uploaded, 1);
    EXPECT_EQ(report.bytesSent, 300'000);
    EXPECT_EQ(reports.all().back().bytesDone, 300'000);
    // filesDone counts failed songs as well, so it reaches 3 though one song arrived, while
    // bytesDone keeps just what arrived.
    EXPECT_EQ(reports.all().back().filesDone, 3);
    const auto offsets = watched.offsets();
    constexpr std::int64_t last = (1 << 20) - 1;
    EXPECT_THAT(offsets.at(p.uploads[0].track.pid), ElementsAre(0, last, 256 << 10, last, 512 << 10));
    EXPECT_THAT(offsets.at(p.uploads[1].track.pid), ElementsAre(0));  // no retry
    EXPECT_EQ(waits.waits(), (std::vector<std::chrono::steady_clock::duration>{1s, 2s}));
    std::int64_t most = 0;
    for (const SyncProgress& r : reports.all()) most = std::max(most, r.bytesDone);
    EXPECT_GE(most, 768 << 10);  // song 1's bytes were counted before they were taken out
    EXPECT_EQ(pidsOnPhone("tracks"), (std::set<std::string>{p.uploads[2].track.pid}));
}

TEST_F(SyncRunnerOnPhoneTest, ThePhoneNeverServesMoreUploadsAtOnceThanTheConcurrency) {
    // A concurrency of 0 still runs uploads, one at a time: taken literally, it would never start
    // one.
    for (const auto& [concurrency, most] : std::vector<std::pair<std::int64_t, std::size_t>>{{3, 3}, {0, 1}}) {
        SCOPED_TRACE(concurrency);
        // Connections stay open after a run, so those of the first case could break the limit of
        // one in the second.
        restart();
        std::vector<SyncPlan::Upload> uploads;
        for (int n = 1; n <= 10; ++n) uploads.push_back(song(n, 256 << 10));
        const SyncPlan p = plan(uploads);
        // Slow answers keep the uploads of a run overlapping.
        phone().control("POST", "/faults/latency", Json{{"ms", 50}, {"prefix", "/v1/tracks/"}});
        WatchedClient watched(client());
        InstantWaits waits;

        const SyncReport report = SyncRunner::run(p, watched, concurrency, [](const SyncProgress&) {}, {}, waits.clock());

        EXPECT_EQ(report.uploaded, 10);
        EXPECT_LE(watched.mostAtOnce(), static_cast<int>(most));
        // The client opens a connection only when all of its others are busy, so the
        // connections the phone holds are the most requests that ran at once.
        EXPECT_GE(phone().establishedConnections(), 1u);
        EXPECT_LE(phone().establishedConnections(), most);
        EXPECT_EQ(pidsOnPhone("tracks").size(), 10u);
    }
}

TEST_F(SyncRunnerOnPhoneTest, CancellingMidUploadStartsNoOtherUploadAndSendsNothingAfterIt) {
    std::vector<SyncPlan::Upload> uploads;
    for (int n = 1; n <= 6; ++n) uploads.push_back(song(n, 4 << 20));
    SyncPlan p = plan(uploads);
    // Gives the run something to send after the uploads, so that its absence from the log means
    // something.
    p.playlists = {{"Mix", {}, {}, false}};
    WatchedClient watched(client());
    Reports reports;
    InstantWaits waits;
    std::stop_source stop;
    // Stop as soon as the phone has taken the first bytes of any upload.
    const auto callback = reports.callback([&](const SyncProgress& r) {
        if (r.bytesDone > 0) stop.request_stop();
    });

    EXPECT_THROW(SyncRunner::run(p, watched, 2, callback, stop.get_token(), waits.clock()), Cancelled);

    const std::set<std::string> firstTwo{p.uploads[0].track.pid, p.uploads[1].track.pid};
    std::set<std::string> started;
    for (const auto& [pid, offsets] : watched.offsets()) started.insert(pid);
    // With two at once, songs 1 and 2 can have begun before the first report with bytes. A subset
    // is asked for, since the stop may come before the second one starts.
    EXPECT_THAT(started, IsSubsetOf(firstTwo));
    EXPECT_THAT(reports.phases(), ElementsAre(Phase::deleting, Phase::uploading));
    // A cancelled upload is not taken for a failed one, so no retry wait is asked for.
    EXPECT_TRUE(waits.waits().empty());
    EXPECT_THAT(pidsOnPhone("partial"), IsSubsetOf(firstTwo));
    for (const std::string& r : requests()) {
        EXPECT_EQ(r.find("/v1/playlists"), std::string::npos) << r;
        EXPECT_EQ(r.find("/v1/library"), std::string::npos) << r;
    }
}

TEST_F(SyncRunnerOnPhoneTest, APhoneThatTakesConnectionsButReadsNothingEndsTheSyncAsDisconnected) {
    std::vector<SyncPlan::Upload> uploads;
    for (int n = 1; n <= 8; ++n) uploads.push_back(song(n, 8 << 20));
    const SyncPlan p = plan(uploads);
    // The time-out must be far below the 20-second stall, so that it is the client that gives up
    // and not the phone that answers at last.
    const std::unique_ptr<PhoneClient> slow = clientWithIdleTimeout(300ms);
    phone().control("POST", "/faults/stall", Json{{"prefix", "/v1/tracks/"}, {"ms", 20'000}});
    InstantWaits waits;
    // The run goes through the link, which judges the connection as a whole: PhoneDisconnected
    // comes from it and ends the run, where a failure of one song would be recorded and passed
    // over.
    PhoneLink link(*slow, "Pixel", waits.clock());
    Reports reports;

    EXPECT_THROW(SyncRunner::run(p, link, 3, reports.callback(), {}, waits.clock()), PhoneDisconnected);

    // Two uploads that moved nothing for the idle time-out end it: the others are not
    // tried one by one, and none counts as sent or as done.
    std::size_t uploadRequests = 0;
    for (const std::string& r : requests()) uploadRequests += r.starts_with("PUT /v1/tracks/") ? 1 : 0;
    // Three uploads start together, and the bound leaves room for one more to slip in before the
    // link has given the phone up. Eight songs tried in turn would pass it.
    EXPECT_LE(uploadRequests, 4u);
    for (const SyncProgress& r : reports.all()) EXPECT_EQ(r.filesDone, 0);
    EXPECT_EQ(reports.all().back().bytesDone, 0);
}

TEST_F(SyncRunnerOnPhoneTest, APhoneThatVanishesMidSyncEndsItAndTheNextSyncResumesWhatItKept) {
    // The data directory belongs to the test and not to the phone process, so it outlives the kill
    // and the second phone can start on it.
    const test::TempDir data("zorbits-runner-phone");
    client_.reset();
    phone_ = std::make_unique<test::SimPhoneProcess>(ZORBITS_PHONE_PROGRAM,
                                                    test::SimPhoneProcess::Options{{}, data.path(), {}, false});
    client_ = phone_->pair();
    std::vector<SyncPlan::Upload> uploads;
    for (int n = 1; n <= 4; ++n) uploads.push_back(song(n, 3 << 20));
    const SyncPlan p = plan(uploads);
    InstantWaits waits;
    PhoneLink link(client(), "Pixel", waits.clock());
    Reports reports;
    // The phone app is killed once it has taken some of the first songs (by its own count:
    // what the computer wrote may still wait in the sockets).
    std::atomic<bool> killed = false;
    // Polls the phone's state every 10 ms and kills it at the first sight of a song held in part.
    // The stop request ends the loop if that moment does not come, so that the join below can
    // return.
    std::jthread killer([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            const Json state = phone().control("GET", "/state");
            if (!state["manifest"]["partial"].empty()) {
                // SIGKILL cannot be caught, so the phone gets no chance to tidy up, and the next
                // one finds its data directory as it was at that moment.
                phone().process().signal(SIGKILL);
                killed = true;
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
    });

    try {
        SyncRunner::run(p, link, 3, reports.callback(), {}, waits.clock());
        ADD_FAILURE() << "the run ended without an error";
    } catch (const PhoneDisconnected& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("The phone was disconnected"));
    }
    // Joined before killed is checked and before phone_ is replaced, because the thread works
    // through phone_ too.
    killer.request_stop();
    killer.join();
    EXPECT_TRUE(killed);
    // Finished less failed gives the songs that arrived: at most three of the four, since one was
    // still partial when the phone was killed.
    EXPECT_LE(reports.all().back().filesDone - reports.all().back().filesFailed, 3);

    // The phone comes back on its data: what it kept of the songs cut off is resumed.
    client_.reset();
    // Stopped by hand, because the assignment below builds the new phone before it destroys the
    // old one, and two would then share one data directory.
    phone_->process().stop();

    phone_ = std::make_unique<test::SimPhoneProcess>(ZORBITS_PHONE_PROGRAM,
                                                    test::SimPhoneProcess::Options{{}, data.path(), {}, false});
    client_ = phone_->pair();
    const SyncPlan next = nextPlan(p);
    EXPECT_TRUE(std::any_of(next.uploads.begin(), next.uploads.end(),
                            [](const SyncPlan::Upload& u) { return u.resumeFrom > 0; }));
    // The link is not used again: it refers to the first client, which is destroyed, and it has
    // already given the phone up.
    const SyncReport report = SyncRunner::run(next, client(), 3, [](const SyncProgress&) {}, {}, waits.clock());
    EXPECT_TRUE(report.failed.empty());
    EXPECT_EQ(report.bytesSent, next.bytesToSend());
    for (const SyncPlan::Upload& u : p.uploads)
        EXPECT_EQ(readFile(phone().dataDir() / "music" / u.path), readFile(u.track.fileURL)) << u.path;
}

TEST_F(SyncRunnerOnPhoneTest, OverALinkThatResetsAConnectionPerFewHundredKilobytesEachSyncFinishesAndTheNextGoesOn) {
    std::vector<SyncPlan::Upload> uploads;
    // n % 4 + 1 gives 2, 3, 4 and 1 quarters of a MiB in turn: song 1 has 524,289 bytes and song 4
    // has 262,148. Adding n makes the sizes all differ. Together they come to 15 MiB and 300
    // bytes, some 38 times the 400 KiB between resets, well over the ten resets asked for below.
    for (int n = 1; n <= 24; ++n) uploads.push_back(song(n, (n % 4 + 1) * (256 << 10) + n));
    SyncPlan p = plan(uploads);
    p.playlists = {{"Mix", {uploads[0].track.pid}, {}, false}};
    phone().control("POST", "/faults/link", Json{{"resetEveryBytes", 400 << 10}});
    phone().control("POST", "/faults/reset", Json{{"prefix", "/v1/manifest"}, {"count", 1}});
    phone().control("DELETE", "/log");
    InstantWaits waits;
    PhoneLink link(client(), "Pixel", waits.clock());
    // The inventory read at the start of a sync is repeated after its reset.
    EXPECT_NO_THROW(link.manifest());

    SyncPlan next = p;
    int syncs = 0;
    // Six syncs are a bound, so that syncs that make no headway end in a failed expectation and
    // not in an endless loop.
    for (; !next.uploads.empty() && syncs < 6; ++syncs) {
        // The same link serves all of these syncs: a reset breaks a connection that was made, so
        // resets alone do not add up to a phone that is gone.
        const SyncReport report = SyncRunner::run(next, link, 3, [](const SyncProgress&) {}, {}, waits.clock());
        EXPECT_EQ(report.uploaded + static_cast<std::int64_t>(report.failed.size()),
                  static_cast<std::int64_t>(next.uploads.size()));
        next = nextPlan(p);
        EXPECT_EQ(next.uploads.size(), report.failed.size());
    }
    EXPECT_TRUE(next.uploads.empty()) << "after " << syncs << " syncs";
    EXPECT_GT(phone().control("GET", "/faults")["resets"].get<std::int64_t>(), 10);
    for (const SyncPlan::Upload& u : p.uploads)
        EXPECT_EQ(readFile(phone().dataDir() / "music" / u.path), readFile(u.track.fileURL)) << u.path;
    // The inventory was read once, at the start, and again after its reset: never per song.
    std::size_t manifests = 0;
    for (const std::string& r : requests()) manifests += r.starts_with("GET /v1/manifest") ? 1 : 0;
    EXPECT_EQ(manifests, 2u);
}

TEST_F(SyncRunnerOnPhoneTest, AFullPhoneStopsTheUploadsAndAPhonesMessageIsShown) {
    const SyncPlan p = plan({song(1, 1000), song(2, 2000), song(3, 3000), song(4, 4000), song(5, 5000)});
    phone().control("POST", "/faults/status", Json{{"prefix", "/v1/tracks/" + p.uploads[1].track.pid},
                                                   {"status", 500},
                                                   {"error", "internal"},
                                                   {"message", "Disk I/O error"}});
    phone().control("POST", "/faults/status",
                    Json{{"prefix", "/v1/tracks/" + p.uploads[2].track.pid}, {"status", 507}, {"error", "storage_full"}});
    Reports reports;
    InstantWaits waits;

    // One at a time, in plan order: song 1 arrives, song 2 fails with 500 and the run goes on,
    // song 3 gets 507 and ends the uploads. Songs 4 and 5 are then counted in notSent and not in
    // failed, which makes 1 + 2 + 2 = 5.
    const SyncReport report = SyncRunner::run(p, client(), 1, reports.callback(), {}, waits.clock());

    EXPECT_THAT(report.failed, ElementsAre(SyncFailure{"Song 2", "The phone answered 500 (internal): Disk I/O error"},
                                           SyncFailure{"Song 3", "The phone's storage is full."}));
    EXPECT_EQ(report.uploaded, 1);
    EXPECT_EQ(report.notSent, 2);
    EXPECT_EQ(report.bytesSent, 1000);
    EXPECT_EQ(reports.all().back().filesDone - reports.all().back().filesFailed, 1);
    EXPECT_EQ(pidsOnPhone("tracks"), (std::set<std::string>{p.uploads[0].track.pid}));
    for (const std::string& r : requests()) {
        EXPECT_EQ(r.find(p.uploads[3].track.pid), std::string::npos) << r;  // not tried
        EXPECT_EQ(r.find(p.uploads[4].track.pid), std::string::npos) << r;
    }
}

TEST_F(SyncRunnerOnPhoneTest, AFileOverwrittenWhileItIsSentFailsAndTheNextSyncSendsItWhole) {
    const SyncPlan p = plan({song(1, 3 << 20)});
    const std::filesystem::path file = p.uploads[0].track.fileURL;
    // Another program writes into the file, in place, once the upload is under way.
    class Overwriting : public test::PhoneApiStub {
    public:
        Overwriting(PhoneApi& inner, std::filesystem::path file) : PhoneApiStub(&inner), inner_(inner), file_(std::move(file)) {}
        // Wraps the progress callback rather than the whole call, because the write has to fall
        // between the first bytes sent and the last.
        void uploadTrack(const SyncPlan::Upload& upload, std::int64_t from, const SentCallback& sent,
                         std::stop_token stop) override {
            inner_.uploadTrack(upload, from, [&](std::int64_t n) {
                // The exchange sets the flag as it reads it, so the write happens once, and a
                // retry would not change the file again.
                if (n > 0 && !std::exchange(written_, true)) {
                    // Opening for both reading and writing keeps the contents and the length,
                    // where plain output would empty the file and test a different failure.
                    std::fstream out(file_, std::ios::in | std::ios::out | std::ios::binary);
                    out.seekp(0);
                    out << "new beginning";
                    // The start may already be sent while this place, 2 MiB in, still lies ahead,
                    // so the copy would mix old and new.
                    out.seekp(2 << 20);
                    out << "new middle";
                }
                sent(n);
            }, stop);
        }

    private:
        PhoneApi& inner_;
        std::filesystem::path file_;
        bool written_ = false;
    } overwriting(client(), file);
    InstantWaits waits;

    const SyncReport report = SyncRunner::run(p, overwriting, 1, [](const SyncProgress&) {}, {}, waits.clock());

    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_THAT(report.failed[0].error, ::testing::HasSubstr("changed while it was sent"));
    EXPECT_EQ(report.uploaded, 0);
    EXPECT_EQ(report.bytesSent, 0);
    EXPECT_TRUE(pidsOnPhone("tracks").empty());  // the mixed copy is gone
    // No partial may stay either: a resume would join new bytes to an old beginning.
    EXPECT_TRUE(pidsOnPhone("partial").empty());

    const SyncPlan next = nextPlan(p);
    ASSERT_EQ(next.uploads.size(), 1u);
    EXPECT_EQ(next.uploads[0].resumeFrom, 0);
    EXPECT_TRUE(SyncRunner::run(next, client(), 1, [](const SyncProgress&) {}, {}, waits.clock()).failed.empty());
    EXPECT_EQ(readFile(phone().dataDir() / "music" / p.uploads[0].path), readFile(file));
}

}  // namespace
}  // namespace zorbits

// The road a user walks with the command line, against zorbits-phone reached through the
// fake adb (USB) or --address: pairing, the first sync (files byte-identical, cover,
// playlist, song details), a sync with nothing to do, unselecting an artist, a dry run,
// an upload dropped mid-file and resumed, statistics brought back once (by two pairings
// of one phone syncing at once too, and after the phone's app was reinstalled), a phone
// whose key changed, and Ctrl-C in the middle of a sync (status 130, no song counted as
// sent).
#include "support/e2e_fixture.h"
#include "zorbits/library/database.h"
#include "zorbits/model/library.h"

#include <gmock/gmock.h>

#include <csignal>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace zorbits::e2e {
namespace {

using ::testing::HasSubstr;

// The library and the phone on USB, not paired yet: each test pairs as it needs.
class SyncE2E : public PairedPhoneTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(files = computer.makeLibrary());
        ASSERT_NO_FATAL_FAILURE(startPhone());
    }

    // Paired, synced, and then "So What" played twice on the phone; its persistent ID.
    std::uint64_t syncedWithTwoPlays() {
        pairAndSelectAll();
        if (HasFatalFailure()) return 0;
        EXPECT_EQ(computer.run({"sync"}).status, 0);
        const std::uint64_t soWhat = persistentId("So What");
        const std::string pid = pidString(soWhat);
        phone->control("POST", "/stats", Json{{"events", Json::array({{{"pid", pid}, {"kind", "play"}, {"at", 1767000000}},
                                                                     {{"pid", pid}, {"kind", "play"}, {"at", 1767000100}}})}});
        return soWhat;
    }

    // The last line the command printed.
    static std::string lastLine(const std::string& out) {
        std::string text = out;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        const auto nl = text.rfind('\n');
        return nl == std::string::npos ? text : text.substr(nl + 1);
    }

    std::uint64_t persistentId(const std::string& title) const { return computer.persistentId(title); }
};

TEST_F(SyncE2E, FirstSyncPutsTheLibraryOnThePhoneAndTheNextFindsNothingToDo) {
    ASSERT_NO_FATAL_FAILURE(pairAndSelectAll());

    const Result sync = computer.run({"sync"});
    ASSERT_EQ(sync.status, 0) << sync.out << sync.err;
    EXPECT_THAT(sync.out, HasSubstr("Connected to Pixel 8 over USB (Pixel 8)."));
    EXPECT_THAT(lastLine(sync.out), HasSubstr(": copy-protected"));  // the skipped song is the one problem line
    EXPECT_THAT(sync.out, HasSubstr("3 songs added ("));
    EXPECT_THAT(sync.out, HasSubstr(", 1 album cover."));
    expectPhoneHolds(*phone, files, {"So What", "Blue in Green", "Sinnerman"});

    const Json state = phone->state();
    ASSERT_EQ(state["manifest"]["covers"].size(), 1u);
    const Json cover = state["manifest"]["covers"][0];
    EXPECT_EQ(cover["dir"], "Miles Davis/Kind of Blue");
    EXPECT_EQ(readText(phone->dataDir() / "covers" / (cover["key"].get<std::string>() + ".jpg")),
              readText(test::libraryFixture("cover.jpg")));
    ASSERT_EQ(state["playlists"].size(), 1u);
    EXPECT_EQ(state["playlists"][0]["name"], "Evening");
    EXPECT_EQ(state["playlists"][0]["tracks"].size(), 2u);
    ASSERT_EQ(state["library"].size(), 3u);
    for (const Json& t : state["library"]) EXPECT_THAT(t["artist"].get<std::string>(), ::testing::AnyOf("Miles Davis", "Nina Simone"));

    const Json phones = Json::parse(computer.run({"phones", "--json"}).out);
    EXPECT_NE(phones[0]["lastSync"], nullptr);
    EXPECT_EQ(phones[0]["usbSerial"], "EMU0001");

    const Result again = computer.run({"sync", "Pixel 8"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_THAT(again.out, HasSubstr("Everything was already up to date."));
}

// A file named in Latin-1 (bytes that are no UTF-8), untitled, so its title comes from the
// name, and a Latin-1 playlist naming it: both reach the phone as text, the file's bytes
// with them, and the next sync finds nothing to do.
TEST_F(SyncE2E, AFileNameThatIsNotUtf8SyncsAsTextAndTheNextSyncHasNothingToDo) {
    const std::filesystem::path cafe = computer.music() / "Caf\xE9.mp3";
    test::makeAudioFile(cafe, "mp3");
    test::writeFile(computer.music() / "Soir\xE9" "e.m3u", "Caf\xE9.mp3\n");
    files["Caf\xC3\xA9"] = cafe;
    const Result scan = computer.run({"library", "scan"});
    ASSERT_EQ(scan.status, 0) << scan.out << scan.err;
    ASSERT_NO_FATAL_FAILURE(pairAndSelectAll());

    const Result sync = computer.run({"sync"});
    ASSERT_EQ(sync.status, 0) << sync.out << sync.err;
    EXPECT_EQ(computer.errors(), "");
    EXPECT_THAT(sync.out, HasSubstr("4 songs added ("));
    expectPhoneHolds(*phone, files, {"So What", "Blue in Green", "Sinnerman", "Caf\xC3\xA9"});
    const Json state = phone->state();
    std::vector<std::string> paths;
    for (const Json& t : state["tracks"]) paths.push_back(t["path"]);
    EXPECT_THAT(paths, ::testing::Contains("Unknown Artist/Unknown Album/Caf\xC3\xA9.mp3"));
    std::map<std::string, std::size_t> playlists;
    for (const Json& p : state["playlists"]) playlists[p["name"]] = p["tracks"].size();
    EXPECT_EQ(playlists, (std::map<std::string, std::size_t>{{"Evening", 2}, {"Soir\xC3\xA9" "e", 1}}));
    ASSERT_EQ(state["library"].size(), 4u);

    phone->control("DELETE", "/log");
    const Result again = computer.run({"sync", "Pixel 8"});
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(computer.errors(), "");
    EXPECT_THAT(again.out, HasSubstr("Everything was already up to date."));
    // Nothing sent or removed again: only the whole-library bodies of every sync.
    for (const std::string& change : phone->changesLogged())
        EXPECT_THAT(change, ::testing::Not(::testing::AnyOf(HasSubstr("/v1/tracks"), HasSubstr("/v1/covers"))));
}

TEST_F(SyncE2E, UnselectingAnArtistRemovesItsSongsAndADryRunChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(pairAndSelectAll());
    ASSERT_EQ(computer.run({"sync"}).status, 0);
    ASSERT_EQ(computer.run({"select", "Pixel 8", "--no-entire-library", "--artist", "Nina Simone"}).status, 0);

    phone->control("DELETE", "/log");
    const Json before = phone->state()["manifest"];
    const Result dry = computer.run({"sync", "--dry-run"});
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_THAT(dry.out, HasSubstr("Would remove 2 songs:"));
    EXPECT_THAT(dry.out, HasSubstr("Miles Davis/Kind of Blue/"));
    EXPECT_THAT(dry.out, HasSubstr("it fits"));
    const Json plan = Json::parse(computer.run({"sync", "--dry-run", "--json"}).out);
    EXPECT_EQ(plan["deletes"].size(), 2u);
    EXPECT_EQ(plan["uploads"].size(), 0u);
    EXPECT_EQ(phone->state()["manifest"], before);
    EXPECT_THAT(phone->changesLogged(), ::testing::IsEmpty());

    const Result sync = computer.run({"sync"});
    ASSERT_EQ(sync.status, 0) << sync.err;
    EXPECT_THAT(sync.out, HasSubstr("2 removed."));
    expectPhoneHolds(*phone, files, {"Sinnerman"});
    EXPECT_FALSE(std::filesystem::exists(phone->dataDir() / "music" / "Miles Davis"));
}

TEST_F(SyncE2E, AnUploadDroppedMidFileIsResumedByTheNextSync) {
    ASSERT_NO_FATAL_FAILURE(pairAndSelectAll());
    ASSERT_EQ(computer.run({"select", "Pixel 8", "--no-entire-library", "--artist", "Nina Simone"}).status, 0);
    // Every attempt of the one upload ends 1,000 bytes further on.
    phone->control("POST", "/faults/drop", Json{{"afterBytes", 1000}, {"count", 3}});

    const Result broken = computer.run({"sync"});
    EXPECT_EQ(broken.status, 1) << broken.out << broken.err;
    EXPECT_THAT(broken.out, HasSubstr("1 failed."));
    EXPECT_THAT(broken.out, HasSubstr("Sinnerman: "));

    const Json plan = Json::parse(computer.run({"sync", "--dry-run", "--json"}).out);
    ASSERT_EQ(plan["uploads"].size(), 1u);
    EXPECT_EQ(plan["uploads"][0]["resumeFrom"], 3000);

    const Result resumed = computer.run({"sync"});
    ASSERT_EQ(resumed.status, 0) << resumed.out << resumed.err;
    EXPECT_THAT(resumed.out, HasSubstr("1 song added ("));
    expectPhoneHolds(*phone, files, {"Sinnerman"});
}

TEST_F(SyncE2E, APhoneThatGoesAwayMidSyncEndsItAsDisconnectedAtOnceAndNothingCountsAsSent) {
    ASSERT_NO_FATAL_FAILURE(pairAndSelectAll());
    // The phone app is killed while it holds the first uploads (slow answers keep them there).
    phone->control("POST", "/faults/latency", Json{{"ms", 5000}, {"prefix", "/v1/tracks/"}, {"count", 100}});
    std::jthread killer([this](std::stop_token stop) {
        while (!stop.stop_requested()) {
            const Json faults = phone->control("GET", "/faults");
            if (!faults["latencies"].empty() && faults["latencies"][0]["count"].get<int>() < 100) {
                phone->process().signal(SIGKILL);
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
    });

    const Result sync = computer.run({"sync"});
    killer.request_stop();
    EXPECT_EQ(sync.status, 1) << sync.out << sync.err;
    EXPECT_THAT(sync.err, HasSubstr("The phone was disconnected: Pixel 8 stopped answering."));
    EXPECT_THAT(sync.err, HasSubstr("run zorbits sync again"));
    EXPECT_THAT(sync.out, ::testing::Not(HasSubstr(" sent")));  // no song counted as sent
    EXPECT_THAT(sync.out + sync.err, ::testing::Not(HasSubstr("failed")));  // not a failure per song
}

TEST_F(SyncE2E, PlaysOnThePhoneReachTheLibraryOnceAndAreAcknowledged) {
    ASSERT_NO_FATAL_FAILURE(pairAndSelectAll());
    ASSERT_EQ(computer.run({"sync"}).status, 0);
    const std::uint64_t soWhat = persistentId("So What");
    const std::string pid = pidString(soWhat);
    phone->control("POST", "/stats",
                   Json{{"events", Json::array({{{"pid", pid}, {"kind", "play"}, {"at", 1767000000}},
                                                {{"pid", pid}, {"kind", "play"}, {"at", 1767000100}},
                                                {{"pid", pid}, {"kind", "rating"}, {"at", 1767000200}, {"value", 80}}})}});
    // The first acknowledgement fails after the plays were written: they must not count twice.
    phone->control("POST", "/faults/status", Json{{"prefix", "/v1/stats/ack"}, {"status", 500}, {"count", 1}});

    const Result failed = computer.run({"sync"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_THAT(failed.err, HasSubstr("500"));
    const Result sync = computer.run({"sync"});
    ASSERT_EQ(sync.status, 0) << sync.out << sync.err;
    const Result again = computer.run({"sync"});
    ASSERT_EQ(again.status, 0);
    EXPECT_THAT(again.out, HasSubstr("Everything was already up to date."));

    const LibraryDatabase db(computer.library(), LibraryDatabase::Mode::readOnly);
    const auto stats = db.statistics(soWhat);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->playCount, 2);
    EXPECT_EQ(stats->rating, 80);
    EXPECT_TRUE(phone->state()["events"].empty());
    // The song details sent after the pass carry the plays.
    const Json after = phone->state();
    for (const Json& t : after["library"])
        if (t["pid"] == pid) {
            EXPECT_EQ(t["playCount"], 2);
        }
}

TEST_F(SyncE2E, ASecondSyncOfTheSamePhoneIsRefusedWhileTheFirstRunsAndPlaysCountOnce) {
    std::uint64_t soWhat = 0;
    ASSERT_NO_FATAL_FAILURE(soWhat = syncedWithTwoPlays());
    // Every statistics request waits 3 s (the acknowledgement 6 s): without the lock the
    // second sync would read the events before the first acknowledged them.
    phone->control("POST", "/faults/latency", Json{{"ms", 3000}, {"prefix", "/v1/stats"}});
    phone->control("POST", "/faults/latency", Json{{"ms", 3000}, {"prefix", "/v1/stats/ack"}});

    auto first = computer.start({"sync"});
    ASSERT_TRUE(first->waitForOutput("Bringing back plays", 60s)) << first->output() << computer.errors();
    const Result second = computer.run({"sync"});
    EXPECT_EQ(second.status, 1) << second.out;
    EXPECT_THAT(second.err, HasSubstr("A sync of Pixel 8 is already running."));
    EXPECT_EQ(exitStatus(first->waitExit(60s)), 0) << first->output() << computer.errors();

    const LibraryDatabase db(computer.library(), LibraryDatabase::Mode::readOnly);
    EXPECT_EQ(db.statistics(soWhat)->playCount, 2);
    EXPECT_TRUE(phone->state()["events"].empty());
}

TEST_F(SyncE2E, ASyncKilledBetweenTheLibraryWriteAndTheStoredCursorCountsThePlaysOnce) {
    std::uint64_t soWhat = 0;
    ASSERT_NO_FATAL_FAILURE(soWhat = syncedWithTwoPlays());

    computer.env["ZORBITS_FAULT_POINT"] = "statistics-written";
    const Result killed = computer.run({"sync"});
    computer.env.erase("ZORBITS_FAULT_POINT");
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.out << killed.err;
    EXPECT_EQ(LibraryDatabase(computer.library(), LibraryDatabase::Mode::readOnly).statistics(soWhat)->playCount, 2);
    // Killed before the store took the cursor.
    EXPECT_FALSE(Json::parse(readText(computer.dir / "zorbits" / "phones.json"))[0].contains("statsWrittenThrough"));

    const Result next = computer.run({"sync"});
    ASSERT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_EQ(LibraryDatabase(computer.library(), LibraryDatabase::Mode::readOnly).statistics(soWhat)->playCount, 2);
    EXPECT_TRUE(phone->state()["events"].empty());
}

// The command line and the desktop app each pair on their own (two computer identities)
// and share the library: the phone serves its events to both, and both passes run at once.
TEST_F(SyncE2E, TwoPairingsOfOnePhoneSyncingAtOnceCountEachPlayOnce) {
    std::uint64_t soWhat = 0;
    ASSERT_NO_FATAL_FAILURE(soWhat = syncedWithTwoPlays());
    Computer other;
    for (const char* shared : {"ZORBITS_LIBRARY", "XDG_MUSIC_DIR"}) other.env[shared] = computer.env[shared];
    other.plugIn({{"EMU0001", "Pixel_8"}}, phone->portText());
    phone->openPairing();
    ASSERT_EQ(other.run({"pair", "--usb", Phone::kCode}).status, 0) << other.errors();
    ASSERT_EQ(other.run({"select", "Pixel 8", "--entire-library"}).status, 0);
    ASSERT_EQ(phone->state()["paired"].size(), 2u);
    // Each statistics request waits, so both passes read the events before either
    // acknowledges them.
    phone->control("POST", "/faults/latency", Json{{"ms", 2000}, {"prefix", "/v1/stats"}});

    auto first = computer.start({"sync"});
    auto second = other.start({"sync"});
    EXPECT_EQ(exitStatus(first->waitExit(60s)), 0) << first->output() << computer.errors();
    EXPECT_EQ(exitStatus(second->waitExit(60s)), 0) << second->output() << other.errors();
    const int told = (first->output().find("2 plays from the phone added") != std::string::npos) +
                     (second->output().find("2 plays from the phone added") != std::string::npos);
    EXPECT_EQ(told, 1) << first->output() << second->output();

    EXPECT_EQ(LibraryDatabase(computer.library(), LibraryDatabase::Mode::readOnly).statistics(soWhat)->playCount, 2);
    EXPECT_TRUE(phone->state()["events"].empty());
}

// After a reinstall the app numbers its events from 1 again, under a new key: paired
// again, its plays reach the library though the library's cursor for the phone was higher.
TEST_F(SyncE2E, AReinstalledPhoneAppPairedAgainHasItsPlaysCounted) {
    std::uint64_t soWhat = 0;
    ASSERT_NO_FATAL_FAILURE(soWhat = syncedWithTwoPlays());
    const std::string pid = pidString(soWhat);
    // Three more, so the library's cursor (5) is above what the new app will number.
    const Json three = Json{{"events", Json::array({{{"pid", pid}, {"kind", "play"}, {"at", 1767000200}},
                                                    {{"pid", pid}, {"kind", "play"}, {"at", 1767000300}},
                                                    {{"pid", pid}, {"kind", "play"}, {"at", 1767000400}}})}};
    phone->control("POST", "/stats", three);
    ASSERT_EQ(computer.run({"sync"}).status, 0);
    ASSERT_EQ(LibraryDatabase(computer.library(), LibraryDatabase::Mode::readOnly).statistics(soWhat)->playCount, 5);

    const std::string id = phone->state()["phoneId"];
    phone.reset();
    phoneDir = phoneRoot / "reinstalled";  // a new data folder: a new key, no events
    ASSERT_NO_FATAL_FAILURE(startPhone({"--id", id}));
    ASSERT_NO_FATAL_FAILURE(pairAndSelectAll());
    phone->control("POST", "/stats", three);
    ASSERT_EQ(phone->state()["events"][0]["id"], 1);

    const Result sync = computer.run({"sync"});
    ASSERT_EQ(sync.status, 0) << sync.out << sync.err;
    EXPECT_THAT(sync.out, HasSubstr("3 plays from the phone added to the library"));
    EXPECT_EQ(LibraryDatabase(computer.library(), LibraryDatabase::Mode::readOnly).statistics(soWhat)->playCount, 8);
    EXPECT_TRUE(phone->state()["events"].empty());
}

// With the pairing store read-only, unpairing fails before the phone is told: told first,
// the phone would forget this computer while the record stayed here.
TEST_F(SyncE2E, UnpairOnAReadOnlyStoreLeavesThePhonePairedOnBothSides) {
    ASSERT_NO_FATAL_FAILURE(pairAndSelectAll());
    const std::filesystem::path store = computer.dir / "zorbits";
    std::vector<std::string> argv;
    if (::geteuid() == 0) {
        // Root writes through permissions: the store's folder is mounted read-only in a
        // mount namespace of the command's own.
        argv = {"unshare", "-m", "/bin/sh", "-c", "mount --bind -o ro \"$0\" \"$0\" && exec \"$@\" 2>\"$ZORBITS_E2E_ERR\"",
                store.string()};
    } else {
        for (const auto& folder : {store, store / "tokens"}) ::chmod(folder.c_str(), 0500);
        argv = {"/bin/sh", "-c", "exec \"$@\" 2>\"$ZORBITS_E2E_ERR\"", "sh"};
    }
    argv.insert(argv.end(), {ZORBITS_CLI_BINARY, "unpair", "Pixel 8"});
    auto env = computer.env;
    const std::filesystem::path errFile = computer.dir / "unpair-err.txt";
    env["ZORBITS_E2E_ERR"] = errFile.string();
    ChildProcess unpair(argv, env);
    EXPECT_EQ(exitStatus(unpair.waitExit(60s)), 1) << unpair.output() << readText(errFile);
    EXPECT_THAT(readText(errFile), HasSubstr("Couldn't save pairing data: ")) << unpair.output();
    for (const auto& folder : {store, store / "tokens"}) ::chmod(folder.c_str(), 0700);

    EXPECT_EQ(phone->state()["paired"].size(), 1u);
    EXPECT_EQ(Json::parse(computer.run({"phones", "--json"}).out).size(), 1u);
    const Result sync = computer.run({"sync"});
    EXPECT_EQ(sync.status, 0) << sync.out << sync.err;
}

TEST_F(SyncE2E, AHostilePhoneNameIsCutAndNeverReachesTheTerminalRaw) {
    ASSERT_NO_FATAL_FAILURE(pairAndSelectAll());
    std::string name = "Evil\x1b]0;owned\x07\x1b[2J\xE2\x80\xAE";  // ends with a right-to-left override
    for (int i = 0; i < 300; ++i) name += "\xC3\xA9";
    phone->control("POST", "/name", Json{{"name", name}});

    const Result sync = computer.run({"sync"});
    ASSERT_EQ(sync.status, 0) << sync.out << sync.err;
    const Result phones = computer.run({"phones"});
    ASSERT_EQ(phones.status, 0) << phones.err;
    for (const Result* r : {&sync, &phones}) {
        EXPECT_THAT(r->out, HasSubstr("Evil\\x1B]0;owned\\x07\\x1B[2J\\u202E\xC3\xA9"));
        EXPECT_EQ(r->out.find('\x1b'), std::string::npos);
        EXPECT_EQ(r->out.find("\xE2\x80\xAE"), std::string::npos);
        EXPECT_EQ(r->out.find('\x07'), std::string::npos);
    }
    const std::string stored = Json::parse(readText(computer.dir / "zorbits" / "phones.json"))[0]["name"];
    EXPECT_LE(stored.size(), 255u);
    EXPECT_EQ(stored, name.substr(0, stored.size()));
    EXPECT_GE(stored.size(), 254u);
}

TEST_F(SyncE2E, APhoneWithANewKeyIsRefusedWithTheKeyChangedMessage) {
    ASSERT_NO_FATAL_FAILURE(pairAndSelectAll());
    ASSERT_EQ(computer.run({"sync"}).status, 0);
    phone.reset();
    phone = std::make_unique<Phone>(phoneDir, std::vector<std::string>{"--no-announce", "--new-key"});
    computer.plugIn({{"EMU0001", "Pixel_8"}}, phone->portText());

    const Result sync = computer.run({"sync"});
    EXPECT_EQ(sync.status, 1);
    EXPECT_EQ(sync.err,
              "Pixel 8 presented a different key than when it was paired. If the app was reinstalled, unpair and pair "
              "again; otherwise something may be impersonating it.\n");
    // Nothing but the unauthenticated hello reached the phone with the new key.
    const Json log = phone->control("GET", "/log");
    for (const Json& r : log["requests"]) EXPECT_EQ(r["path"], "/v1/hello");
}

TEST_F(SyncE2E, CtrlCStopsASyncCleanlyAndTheNextOneCompletes) {
    ASSERT_NO_FATAL_FAILURE(pairAndSelectAll());
    phone->control("POST", "/faults/latency", Json{{"ms", 3000}, {"prefix", "/v1/tracks/"}});

    auto running = computer.start({"sync"});
    ASSERT_TRUE(running->waitForOutput("Sending 3 songs", 60s)) << running->output() << computer.errors();
    running->signal(SIGINT);
    EXPECT_EQ(exitStatus(running->waitExit(60s)), 130) << running->output();
    EXPECT_THAT(computer.errors(), HasSubstr("Sync stopped."));
    // Every song was still on its way: none is shown as sent.
    EXPECT_THAT(running->output(), ::testing::Not(HasSubstr(" of 3 sent"))) << running->output();
    const Json stopped = phone->state();
    EXPECT_EQ(stopped["playlists"], nullptr);  // the run never reached the playlists
    EXPECT_FALSE(Json::parse(computer.run({"phones", "--json"}).out)[0]["lastSync"].is_string());

    phone->control("DELETE", "/faults");
    const Result sync = computer.run({"sync"});
    ASSERT_EQ(sync.status, 0) << sync.out << sync.err;
    expectPhoneHolds(*phone, files, {"So What", "Blue in Green", "Sinnerman"});
}

TEST_F(SyncE2E, PairsAndSyncsByAddressAndRefusesAWrongCode) {
    phone->openPairing();
    const std::string address = "127.0.0.1:" + phone->portText();
    const Result wrong = computer.run({"pair", "--address", address, "000000"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_THAT(wrong.err, HasSubstr("Wrong code."));
    phone->openPairing();
    const Result pair = computer.run({"pair", "--address", address, Phone::kCode});
    ASSERT_EQ(pair.status, 0) << pair.err;
    ASSERT_EQ(computer.run({"select", "Pixel 8", "--artist", "Nina Simone"}).status, 0);
    const Result sync = computer.run({"sync", "Pixel 8", "--address", address});
    ASSERT_EQ(sync.status, 0) << sync.out << sync.err;
    expectPhoneHolds(*phone, files, {"Sinnerman"});
    const Result space = computer.run({"space", "Pixel 8", "--address", address});
    ASSERT_EQ(space.status, 0) << space.err;
    EXPECT_THAT(space.out, HasSubstr("free:"));

    for (const std::vector<std::string>& usage :
         {std::vector<std::string>{"sync", "--usb", "--wifi"}, {"sync", "--address", address, "--max-delete", "-1"},
          {"pair"}, {"sync", "--bogus"}}) {
        EXPECT_EQ(computer.run(usage).status, 2) << usage.back();
    }
    EXPECT_EQ(computer.run({"sync", "--address", "127.0.0.1/evil:1"}).status, 2);

    const Result unpair = computer.run({"unpair", "Pixel 8", "--address", address});
    ASSERT_EQ(unpair.status, 0) << unpair.err;
    EXPECT_THAT(unpair.out, HasSubstr("Unpaired Pixel 8."));
    EXPECT_TRUE(phone->state()["paired"].empty());
    EXPECT_EQ(Json::parse(computer.run({"phones", "--json"}).out), Json::array());
}

TEST_F(SyncE2E, ThePairedAddressIsRememberedAndAPhoneFoundNowhereIsToldSo) {
    computer.plugIn({});  // not on USB; Wi-Fi is not there either
    phone->openPairing();
    const std::string address = "127.0.0.1:" + phone->portText();
    ASSERT_EQ(computer.run({"pair", "--address", address, Phone::kCode}).status, 0);
    ASSERT_EQ(computer.run({"select", "Pixel 8", "--artist", "Nina Simone"}).status, 0);

    // No route given: the address it was paired at.
    const Result sync = computer.run({"sync"});
    ASSERT_EQ(sync.status, 0) << sync.out << sync.err;
    EXPECT_THAT(sync.out, HasSubstr("over the network at " + address + "."));
    expectPhoneHolds(*phone, files, {"Sinnerman"});
    const Result space = computer.run({"space", "Pixel 8"});
    ASSERT_EQ(space.status, 0) << space.err;

    // The phone goes away: whichever command looks for it, named or the only one paired, the
    // message names the phone, what was tried and how to give an address.
    const std::filesystem::path data = phone->dataDir();
    phone.reset();
    for (const auto& command : {std::vector<std::string>{"sync"}, {"sync", "Pixel 8"}, {"space", "Pixel 8"}}) {
        SCOPED_TRACE(command.back());
        const Result lost = computer.run(command);
        EXPECT_EQ(lost.status, 1);
        EXPECT_THAT(lost.err, HasSubstr("Pixel 8 wasn't found: not on USB, not at " + address + " and not on Wi-Fi"));
        EXPECT_THAT(lost.err, HasSubstr("--address HOST:PORT"));
    }
    const Result status = computer.run({"status"});
    EXPECT_THAT(status.out, HasSubstr("not on USB, not at " + address + " and not on Wi-Fi"));

    // Back at another port: a sync over --address there remembers the new one.
    phone = std::make_unique<Phone>(data, std::vector<std::string>{"--no-announce", "--name", "Pixel 8"});
    const std::string moved = "127.0.0.1:" + phone->portText();
    ASSERT_EQ(computer.run({"sync", "Pixel 8", "--address", moved}).status, 0);
    const Result again = computer.run({"sync", "Pixel 8"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_THAT(again.out, HasSubstr("over the network at " + moved + "."));

    ASSERT_EQ(computer.run({"unpair", "Pixel 8"}).status, 0);
    EXPECT_TRUE(phone->state()["paired"].empty());  // told over the remembered address
}

}  // namespace
}  // namespace zorbits::e2e

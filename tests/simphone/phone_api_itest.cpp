// The simulated phone through the real PhoneClient over TLS on loopback.
#include "sim_phone_fixture.h"

#include "zorbits/model/covers.h"

#include <boost/system/system_error.hpp>

#include <filesystem>
#include <functional>

namespace zorbits::simphone::test {
namespace {

namespace fs = std::filesystem;
using Error = ZorbitsError;

// Gives these tests a suite name of their own; the phone, its data folder, its clock and the
// client helpers come from the fixture.
class PhoneApi : public SimPhoneFixture {};

// Follows one pairing from the fixed code to a usable token, then checks that success closes
// pairing and takes the code off show.
TEST_F(PhoneApi, PairingWithTheRightCodeGivesATokenThatOpensTheApi) {
    SimPhoneOptions o = options();
    o.openPairing = true;
    o.pairingCode = "123456";
    start(std::move(o));
    EXPECT_TRUE(recordingClient()->hello().pairingOpen);
    // The code on show is a file holding the digits and a newline, which the tests read as a user
    // would read the screen.
    EXPECT_EQ(contents(dir.path() / "phone" / "code.txt"), "123456\n");

    const Bytes token = pair("123456");
    ASSERT_EQ(token.size(), 32u);
    const PhoneInfo info = pairedClient(token)->info();
    EXPECT_EQ(info.phoneId, phone->phoneId());
    EXPECT_EQ(info.protocol, 1);

    // Pairing closed with success: no code on show, and a second start is refused.
    EXPECT_FALSE(recordingClient()->hello().pairingOpen);
    EXPECT_FALSE(fs::exists(dir.path() / "phone" / "code.txt"));
    // The code is the right one, so the refusal can come only from pairing being closed, and the
    // count of one shows that no second pairing was stored.
    EXPECT_TRUE(errorOf([&] { pair("123456"); }).is<Error::PairingNotOpen>());
    EXPECT_EQ(phone->store().pairings().size(), 1u);
    // The phone's own log confirms that the info request carried a token and was answered 200,
    // which the client's result alone would not show.
    const auto log = phone->log().entries();
    const auto infoRequest = std::find_if(log.begin(), log.end(), [](const auto& r) { return r.path == "/v1/info"; });
    ASSERT_NE(infoRequest, log.end());
    EXPECT_TRUE(infoRequest->token);
    EXPECT_EQ(infoRequest->status, 200);
}

// With two attempts allowed, one wrong code leaves wrongCode(1) and replaces the code, so a guess
// tells nothing about the next one.
TEST_F(PhoneApi, AWrongCodeCostsAnAttemptAndShowsANewCode) {
    start();
    phone->pairing().open({std::chrono::seconds(300), 2}, "111111");
    EXPECT_EQ(errorOf([&] { pair("222222"); }), Error::wrongCode(1));
    const std::string shown = contents(dir.path() / "phone" / "code.txt");
    // Six digits and a newline make seven bytes. The size is asserted first because the substr
    // calls below rely on it.
    ASSERT_EQ(shown.size(), 7u);
    EXPECT_EQ(printed().back(), "code " + shown.substr(0, 6));
    EXPECT_EQ(pair(shown.substr(0, 6)).size(), 32u);

    // The last attempt closes pairing.
    phone->pairing().open({std::chrono::seconds(300), 1}, "111111");
    // One attempt allowed and one wrong code give wrongCode(0). Pairing is then closed, so the
    // next try gets PairingNotOpen and not another wrong code. The single stored pairing is the
    // one made above.
    EXPECT_EQ(errorOf([&] { pair("222222"); }), Error::wrongCode(0));
    EXPECT_TRUE(errorOf([&] { pair("111111"); }).is<Error::PairingNotOpen>());
    EXPECT_EQ(phone->store().pairings().size(), 1u);
}

// The code lives 60 seconds and the fixture's clock is set to 61, so nothing has to wait. hello
// reports pairing as closed, yet a pairing try is told CodeExpired, which is a different answer
// from PairingNotOpen.
TEST_F(PhoneApi, AnExpiredCodeIsAnswered410) {
    start();
    phone->pairing().open({std::chrono::seconds(60), 3}, "123456");
    secondsPassed = 61;
    EXPECT_FALSE(recordingClient()->hello().pairingOpen);
    EXPECT_TRUE(errorOf([&] { pair("123456"); }).is<Error::CodeExpired>());
    EXPECT_TRUE(phone->store().pairings().empty());
}

TEST_F(PhoneApi, EveryPrivateEndpointWantsAValidTokenAndUnpairForgetsIt) {
    start();
    const Bytes token = openAndPair();
    const auto u = upload("00000000000000A1", "A/B/song.mp3", 10);
    // The digest matches the bytes, so a refused putCover is down to the token and not to a bad
    // body.
    const SyncPlan::Cover cover{"0123456789ABCDEF", "A/B", toBytes("jpeg"), Covers::sha256Hex(asBytes("jpeg"))};
    // One call for each private endpoint, in a list so that both bad clients go through the same
    // set. A new private endpoint needs an entry here to be covered.
    const std::vector<std::function<void(PhoneClient&)>> calls = {
        [](PhoneClient& c) { c.info(); },
        [](PhoneClient& c) { c.manifest(); },
        [](PhoneClient& c) { c.stats(0); },
        [](PhoneClient& c) { c.ackStats(1); },
        [](PhoneClient& c) { c.putLibrary({}); },
        [](PhoneClient& c) { c.putPlaylists({}); },
        [](PhoneClient& c) { c.deleteTrack("00000000000000A1"); },
        [](PhoneClient& c) { c.deleteCover("0123456789ABCDEF"); },
        [&](PhoneClient& c) { c.putCover(cover); },
        [&](PhoneClient& c) { c.uploadTrack(u, 0, [](std::int64_t) {}); },
        [](PhoneClient& c) { c.unpair(); },
    };
    // One client sends no token and the other a random one of the real length, 32 bytes, so a
    // check of presence or size alone would not pass.
    const PhoneClient noToken(baseURL(), PhoneClient::Trust::recording(), std::nullopt);
    const PhoneClient madeUp(baseURL(), PhoneClient::Trust::recording(), randomBytes(32));
    for (const PhoneClient* client : {&noToken, &madeUp})
        for (std::size_t i = 0; i < calls.size(); ++i)
            EXPECT_TRUE(errorOf([&] { calls[i](const_cast<PhoneClient&>(*client)); }).is<Error::Unauthorized>()) << i;
    // The refused upload must have left nothing behind, so the token has to be checked before the
    // body is stored.
    EXPECT_TRUE(phone->store().manifest().tracks.empty());

    // The token works before unpair and is refused after it, which ties the refusal to the
    // unpairing.
    const auto paired = pairedClient(token);
    paired->info();
    paired->unpair();
    EXPECT_TRUE(errorOf([&] { paired->info(); }).is<Error::Unauthorized>());
    EXPECT_TRUE(phone->store().pairings().empty());
}

TEST_F(PhoneApi, AnUploadIsStoredAtItsPathAndListedUntilDeleted) {
    start();
    const auto client = pairedClient(openAndPair());
    // The dots inside the file name are deliberate: a name with "..." is valid, and only a whole
    // component of ".." is refused.
    const auto u = upload("00000000000000A1", "Artist/Album/01 Wait... What.mp3", 300000);
    std::int64_t lastSent = 0;
    client->uploadTrack(u, 0, [&](std::int64_t sent) { lastSent = sent; });
    EXPECT_EQ(lastSent, 300000);
    const fs::path stored = dir.path() / "phone" / "music" / u.path;
    EXPECT_EQ(contents(stored), contents(u.track.fileURL));
    // The manifest must give back the pid, path, size and modification time as they were sent.
    const Manifest m = client->manifest();
    EXPECT_EQ(m.tracks, (std::vector<Manifest::Track>{{u.track.pid, u.path, u.size, u.sourceModified}}));
    EXPECT_TRUE(m.partial.empty());
    EXPECT_EQ(m.covers, std::vector<Manifest::Cover>{});
    // Free space is the 64,000,000,000 bytes the phone starts with less the 300,000 stored, that
    // is 63,999,700,000.
    EXPECT_EQ(client->info().freeBytes, 64'000'000'000 - 300000);

    client->deleteTrack(u.track.pid);
    EXPECT_FALSE(fs::exists(stored));
    EXPECT_FALSE(fs::exists(dir.path() / "phone" / "music" / "Artist"));  // emptied folders go too
    EXPECT_TRUE(client->manifest().tracks.empty());
    client->deleteTrack(u.track.pid);  // 404, which the client counts as done
    // The client hides the 404 from its caller, so the phone's log is where the status can be
    // seen.
    EXPECT_EQ(phone->log().entries().back().status, 404);
}

TEST_F(PhoneApi, AnUploadDroppedByTheFaultResumesFromWhatThePhoneKept) {
    start();
    const auto client = pairedClient(openAndPair());
    // Several megabytes: many body reads, each landing in the partial file.
    const auto u = upload("00000000000000B2", "Artist/Album/02 Long.flac", 3'000'000);
    // Cuts the connection after 1,700,000 body bytes, for one upload, so the later uploads in this
    // test run undisturbed.
    phone->faults().dropUploads(1'700'000, 1);
    EXPECT_THROW(client->uploadTrack(u, 0, [](std::int64_t) {}), boost::system::system_error);
    Manifest m = client->manifest();
    ASSERT_EQ(m.partial.size(), 1u);
    // The last field is the number of bytes kept, and it is the highest offset a resumed upload
    // may start from.
    EXPECT_EQ(m.partial[0], (Manifest::Partial{u.track.pid, u.path, u.size, u.sourceModified, 1'700'000}));
    EXPECT_TRUE(m.tracks.empty());

    // Beyond what it holds would leave a gap; from within it, the rest is sent again.
    EXPECT_EQ(errorOf([&] { client->uploadTrack(u, 1'800'000, [](std::int64_t) {}); }), Error::rangeMismatch(1'700'000));
    // Progress counts the bytes of this request and not the position in the file: 3,000,000 -
    // 1,600,000 = 1,400,000.
    std::int64_t lastSent = 0;
    client->uploadTrack(u, 1'600'000, [&](std::int64_t sent) { lastSent = sent; });
    EXPECT_EQ(lastSent, 1'400'000);
    // The resumed upload overlaps the kept part by 100,000 bytes. Equal contents show that they
    // were written over and not appended a second time.
    EXPECT_EQ(contents(dir.path() / "phone" / "music" / u.path), contents(u.track.fileURL));
    m = client->manifest();
    EXPECT_TRUE(m.partial.empty());
    EXPECT_EQ(m.tracks.size(), 1u);
    EXPECT_FALSE(fs::exists(dir.path() / "phone" / "partial" / u.track.pid));
}

// Checks the limit from both sides with 999 bytes free: a file of 1000 is refused, and one of 999
// fits and leaves exactly 0.
TEST_F(PhoneApi, AFileThatWouldNotFitIsAnswered507AndNothingIsKept) {
    start();
    const auto client = pairedClient(openAndPair());
    phone->store().setStorage(std::nullopt, 999);
    EXPECT_EQ(client->info().freeBytes, 999);
    EXPECT_EQ(errorOf([&] { client->uploadTrack(upload("00000000000000C3", "a.mp3", 1000), 0, [](std::int64_t) {}); }),
              Error::notEnoughSpace(0, 0));
    // A refused upload must not leave an empty partial entry either, or the computer would try to
    // resume it.
    const Manifest m = client->manifest();
    EXPECT_TRUE(m.tracks.empty());
    EXPECT_TRUE(m.partial.empty());
    client->uploadTrack(upload("00000000000000C4", "b.mp3", 999), 0, [](std::int64_t) {});
    EXPECT_EQ(client->info().freeBytes, 0);
}

TEST_F(PhoneApi, PathsThatCouldEscapeOrBreakTheFolderAreRefused) {
    start();
    const auto client = pairedClient(openAndPair());
    // Puts a real file and folder in place for the last two cases, whose paths are well formed and
    // clash only with what is already stored.
    client->uploadTrack(upload("00000000000000D0", "Artist/file.mp3", 5), 0, [](std::int64_t) {});
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {"/etc/passwd", "bad path absolute path"},
        {"Artist/../../escape.mp3", "bad path \"..\" component"},
        {"Artist/./x.mp3", "bad path \".\" component"},
        {"Artist//x.mp3", "bad path empty component"},
        {"Artist\\x.mp3", "bad path backslash in path"},
        {"", "bad path empty path"},
        {"Artist/file.mp3/inside.mp3", "bad path path runs through a file"},
        {"Artist", "bad path path names a folder"},
    };
    // The expected message is the phone's "bad path" followed by its reason, which is why some
    // cases read "path" twice. The same pid serves each case because none of them is stored.
    for (const auto& c : cases)
        EXPECT_EQ(errorOf([&] { client->uploadTrack(upload("00000000000000D1", c.path, 5), 0, [](std::int64_t) {}); }),
                  Error::phoneRefused(c.message))
            << c.path;
    EXPECT_EQ(client->manifest().tracks.size(), 1u);
    EXPECT_FALSE(fs::exists(dir.path() / "escape.mp3"));
}

// The phone checks a cover against its digest and its folder path, but does not look inside the
// image, so bytes that are no JPEG will do.
TEST_F(PhoneApi, CoversAreKeptByKeyWithTheirDigest) {
    start();
    const auto client = pairedClient(openAndPair());
    const Bytes jpeg = toBytes("\xFF\xD8 not really a jpeg \xFF\xD9");
    const SyncPlan::Cover cover{Covers::key("Artist/Album"), "Artist/Album", jpeg, Covers::sha256Hex(jpeg)};
    client->putCover(cover);
    EXPECT_EQ(client->manifest().covers, (std::vector<Manifest::Cover>{{cover.key, cover.dir, cover.sha256}}));
    EXPECT_EQ(toBytes(contents(dir.path() / "phone" / "covers" / (cover.key + ".jpg"))), jpeg);

    // Each bad cover differs from the good one in a single field, so each error can have only one
    // cause. The key stays the same throughout.
    SyncPlan::Cover wrong = cover;
    wrong.sha256 = Covers::sha256Hex(asBytes("other"));
    EXPECT_EQ(errorOf([&] { client->putCover(wrong); }), Error::http(400, "bad_digest"));
    SyncPlan::Cover badDir = cover;
    badDir.dir = "../Album";
    // A cover's folder goes through the same path rules as a track, with "dir:" in front of the
    // reason to tell which field was bad.
    EXPECT_EQ(errorOf([&] { client->putCover(badDir); }), Error::phoneRefused("bad path dir: \"..\" component"));

    client->deleteCover(cover.key);
    EXPECT_EQ(client->manifest().covers, std::vector<Manifest::Cover>{});
    client->deleteCover(cover.key);  // 404 counts as done
}

TEST_F(PhoneApi, LibraryAndPlaylistsAreKeptAsSent) {
    start();
    const auto client = pairedClient(openAndPair());
    SyncPlan::TrackInfo info;
    info.pid = "00000000000000E5";
    info.title = "Grüße";
    info.rating = 80;
    client->putLibrary({info});
    const std::vector<SyncPlan::Playlist> playlists = {{"Road", {"00000000000000E5"}, {"Folder"}, true}, {"Empty", {}, {}, false}};
    client->putPlaylists(playlists);
    EXPECT_EQ(phone->store().library(), (LibraryBody{{info}}));
    EXPECT_EQ(phone->store().playlists(), (PlaylistsBody{playlists}));
    // The same body again is taken as it is; a changed one replaces it.
    client->putLibrary({info});
    // The body text is built from info as it was sent, so this check has to come before the rating
    // is changed below.
    EXPECT_EQ(phone->store().sameBody(PhoneStore::Body::library, json::libraryBodyText(std::vector{info})), 1);
    info.rating = 20;
    // The second library replaces the first as a whole and is not merged with it. The default
    // TrackInfo shows that an entry with nothing filled in survives the trip.
    client->putLibrary({info, SyncPlan::TrackInfo{}});
    EXPECT_EQ(phone->store().library(), (LibraryBody{{info, SyncPlan::TrackInfo{}}}));
}

// Pages hold two events here, so five events need three requests, each asking for what comes after
// the last id received.
TEST_F(PhoneApi, StatisticsArePagedFromSinceAndForgottenOnAck) {
    SimPhoneOptions o = options();
    o.statsPageSize = 2;
    start(std::move(o));
    const auto client = pairedClient(openAndPair());
    EXPECT_EQ(client->stats(0), (StatsPage{{}, false}));
    // The events go in with id 0 and the phone numbers them from 1 in the order given.
    const auto ids = phone->store().addEvents({{0, "00000000000000F1", "play", 100, {}},
                                               {0, "00000000000000F1", "skip", 110, {}},
                                               {0, "00000000000000F2", "rating", 120, 60},
                                               {0, "00000000000000F2", "play", 130, {}},
                                               {0, "00000000000000F3", "like", 140, {}}});
    EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
    auto page = client->stats(0);
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->more);
    ASSERT_EQ(page->events.size(), 2u);
    EXPECT_EQ(page->events[1].id, 2);
    // since is exclusive: stats(2) starts at event 3 and still has event 5 to come, while stats(4)
    // returns event 5 alone and more is false.
    page = client->stats(2);
    EXPECT_EQ(page->events[0], (StatEvent{3, "00000000000000F2", "rating", 120, 60}));
    EXPECT_TRUE(page->more);
    page = client->stats(4);
    EXPECT_EQ(page->events.size(), 1u);
    EXPECT_FALSE(page->more);

    // Acknowledging 3 forgets events 1 to 3, so reading from 0 now starts at 4.
    client->ackStats(3);
    page = client->stats(0);
    ASSERT_EQ(page->events.size(), 2u);
    EXPECT_EQ(page->events[0].id, 4);
    // Ids go on after the highest one given out. Were 1 to 3 used again, a computer asking from a
    // later id would miss the new events.
    EXPECT_EQ(phone->store().addEvents({{0, "00000000000000F4", "play", 150, {}}}), std::vector<std::int64_t>{6});
}

TEST_F(PhoneApi, InjectedStatusesAndDelaysReachTheClient) {
    start();
    const Bytes token = openAndPair();
    const auto client = pairedClient(token);
    // The two faults show the two ways a client treats an error status: a 503 is thrown with its
    // code, while a 404 on stats comes back as nullopt.
    phone->faults().answerStatus({"/v1/manifest", 503, 1, {"busy", std::nullopt, std::nullopt, std::nullopt}, {}});
    phone->faults().answerStatus({"/v1/stats", 404, 1, {"not_found", std::nullopt, std::nullopt, std::nullopt}, {}});
    EXPECT_EQ(errorOf([&] { client->manifest(); }), Error::http(503, "busy"));
    EXPECT_EQ(client->stats(0), std::nullopt);
    client->manifest();  // each fault was used up once

    // A delay beyond the client's time-out makes the request fail without an answer.
    phone->faults().addLatency({"/v1/info", std::chrono::milliseconds(3000), 1});
    // The client gives up after 300 ms idle and the phone waits 3000 ms, a gap wide enough for a
    // slow machine not to blur the result.
    HttpsSession::Options impatient;
    impatient.idleTimeout = std::chrono::milliseconds(300);
    PhoneClient hurried(baseURL(), PhoneClient::Trust::pinned(*phone->fingerprint()), token, impatient);
    EXPECT_THROW(hurried.info(), boost::system::system_error);
}

// Builds up one of each kind of state, restarts the phone on the same data and compares. Only the
// name, which is overridden on purpose, may differ.
TEST_F(PhoneApi, StateAndKeySurviveARestart) {
    start();
    const Bytes token = openAndPair();
    const std::string id = phone->phoneId();
    const Bytes fingerprint = *phone->fingerprint();
    {
        const auto client = pairedClient(token);
        client->uploadTrack(upload("0000000000000A01", "A/one.mp3", 1000), 0, [](std::int64_t) {});
        // Leaves the second track partial at 400 of 1000 bytes, so the manifest compared after the
        // restart holds a finished track and an unfinished one.
        phone->faults().dropUploads(400, 1);
        EXPECT_ANY_THROW(client->uploadTrack(upload("0000000000000A02", "A/two.mp3", 1000), 0, [](std::int64_t) {}));
        client->putPlaylists({{"P", {"0000000000000A01"}, {}, false}});
    }
    phone->store().addEvents({{0, "0000000000000A01", "play", 100, {}}});
    const Manifest before = phone->store().manifest();

    // The phone is stopped before the next start, so that the new one reads the state its
    // predecessor left.
    phone->stop();
    SimPhoneOptions o = options();
    o.overrides.phoneName = "Renamed";
    start(std::move(o));
    EXPECT_EQ(phone->phoneId(), id);
    EXPECT_EQ(phone->fingerprint(), fingerprint);
    const auto client = pairedClient(token);
    EXPECT_EQ(client->info().phoneName, "Renamed");
    EXPECT_EQ(client->manifest(), before);
    EXPECT_EQ(client->stats(0)->events.size(), 1u);
    EXPECT_EQ(phone->store().playlists()->playlists.size(), 1u);
    // Resuming at 400 proves that the partial bytes themselves survived, not just their entry in
    // the manifest.
    client->uploadTrack(upload("0000000000000A02", "A/two.mp3", 1000), 400, [](std::int64_t) {});
    EXPECT_EQ(client->manifest().tracks.size(), 2u);
}

TEST_F(PhoneApi, ANewKeyIsRefusedByTheComputerThatPinnedTheOldOne) {
    start();
    const Bytes token = openAndPair();
    phone->stop();
    SimPhoneOptions o = options();
    o.newKey = true;
    // A plain restart keeps the key. Checking against this fingerprint shows that the later change
    // comes from newKey and not from restarting.
    const Bytes old = *start(options()).fingerprint();  // the same key again
    phone->stop();
    start(std::move(o));
    ASSERT_TRUE(phone->fingerprint());
    EXPECT_NE(*phone->fingerprint(), old);
    // The token is still a good one, so KeyChanged shows that the pinned key is what stops the
    // request.
    const PhoneClient client(baseURL(), PhoneClient::Trust::pinned(old), token);
    EXPECT_TRUE(errorOf([&] { const_cast<PhoneClient&>(client).info(); }).is<Error::KeyChanged>());
}

// Neither an RSA key nor a P-256 key with a compressed point yields a fingerprint, and the client
// then fails to connect even when it is only recording keys.
TEST_F(PhoneApi, KeysTheComputerCannotPinHaveNoFingerprint) {
    for (const KeyType type : {KeyType::rsa2048, KeyType::ecP256Compressed}) {
        SimPhoneOptions o = options();
        o.keyType = type;
        // Needed on the second round, where the data folder already holds the key of the first
        // type.
        o.newKey = true;
        start(std::move(o));
        EXPECT_EQ(phone->fingerprint(), std::nullopt);
        EXPECT_EQ(printed()[2], "fingerprint none");
        const auto client = recordingClient();
        EXPECT_THROW(client->hello(), boost::system::system_error);
        EXPECT_EQ(client->seenFingerprint(), std::nullopt);
        // Empties the printed lines, so that index 2 is again the fingerprint line for the next
        // key type.
        lines.set({});
    }
}

}  // namespace
}  // namespace zorbits::simphone::test

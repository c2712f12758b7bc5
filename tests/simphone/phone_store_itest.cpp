// PhoneStore over its real files: a data folder an earlier version wrote (state.json and
// the bodies beside it) is read into state.db once and its files are kept, renamed; the
// store then starts from state.db alone.
#include "sim_phone_fixture.h"
#include "simphone/phone_store.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace zorbits::simphone::test {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// A folder as the version that kept everything in state.json left it: two songs (one whose
// file is gone), a partial upload, a cover, a pairing, two events and both bodies.
struct EarlierFolder {
    explicit EarlierFolder(const fs::path& dir) : dir(dir) {
        const Json state{
            {"version", 1},
            {"phoneId", "earlier-phone"},
            {"phoneName", "Earlier"},
            {"model", "Old Model"},
            {"totalBytes", 10'000},
            {"otherBytes", 1'000},
            {"lastEventId", 7},
            {"pairings", {{{"macId", "mac-1"}, {"macName", "Desk"}, {"pairedAt", 50}, {"tokenSha256", hex(sha256(token))}}}},
            {"tracks",
             {{{"pid", "00000000000000A1"}, {"path", "A/one.mp3"}, {"size", 3}, {"sourceModified", 9},
               {"title", "One"}, {"artist", "Ä"}, {"durationMs", 1000}},
              {{"pid", "00000000000000A2"}, {"path", "A/gone.mp3"}, {"size", 4}, {"sourceModified", 9},
               {"title", "Gone"}, {"artist", "A"}, {"durationMs", 1000}}}},
            {"partials",
             {{{"pid", "00000000000000A3"}, {"path", "A/three.mp3"}, {"size", 10}, {"sourceModified", 9},
               {"title", "Three"}, {"artist", "A"}, {"durationMs", 1000}}}},
            {"covers", {{{"key", "c0ffee"}, {"dir", "A"}, {"sha256", std::string(64, 'a')}}}},
            {"events",
             {{{"id", 6}, {"pid", "00000000000000A1"}, {"kind", "play"}, {"at", 100}},
              {{"id", 7}, {"pid", "00000000000000A1"}, {"kind", "rating"}, {"at", 110}, {"value", 80}}}}};
        stateText = state.dump(1);
        write(dir / "state.json", stateText);
        write(dir / "music" / "A" / "one.mp3", "abc");
        write(dir / "partial" / "00000000000000A3", "12345");
        write(dir / "covers" / "c0ffee.jpg", "jpeg!");
        library.pid = "00000000000000A1";
        library.title = "One";
        write(dir / "library.json", json::compact(Json(LibraryBody{{library}})));
        write(dir / "playlists.json", json::compact(Json(PlaylistsBody{{{"Mix", {"00000000000000A1"}, {}, false}}})));
    }

    fs::path dir;
    Bytes token = Bytes(32, 7);
    std::string stateText;
    SyncPlan::TrackInfo library;
};

void expectEarlierContents(PhoneStore& store, const EarlierFolder& earlier) {
    EXPECT_EQ(store.identity().phoneId, "earlier-phone");
    EXPECT_EQ(store.identity().model, "Old Model");
    EXPECT_TRUE(store.isAuthorized(earlier.token));
    const Manifest m = store.manifest();
    ASSERT_EQ(m.tracks.size(), 1u);
    EXPECT_EQ(m.tracks[0], (Manifest::Track{"00000000000000A1", "A/one.mp3", 3, 9}));
    EXPECT_EQ(m.partial, (std::vector<Manifest::Partial>{{"00000000000000A3", "A/three.mp3", 10, 9, 5}}));
    EXPECT_EQ(m.covers, (std::vector<Manifest::Cover>{{"c0ffee", "A", std::string(64, 'a')}}));
    EXPECT_EQ(store.tracks()[0].header.artist, "Ä");
    // Total 10,000 less the other apps' 1,000 and the 3 + 5 + 5 bytes held.
    EXPECT_EQ(store.freeBytes(), 10'000 - 1'000 - 13);
    EXPECT_EQ(store.events(), (std::vector<StatEvent>{{6, "00000000000000A1", "play", 100, {}},
                                                      {7, "00000000000000A1", "rating", 110, 80}}));
    EXPECT_EQ(store.addEvents({{0, "00000000000000A1", "skip", 120, {}}}), std::vector<std::int64_t>{8});
    EXPECT_EQ(store.library(), (LibraryBody{{earlier.library}}));
    ASSERT_TRUE(store.playlists());
    EXPECT_EQ(store.playlists()->playlists.at(0).name, "Mix");
}

TEST(PhoneStoreState, AnEarlierStateFileIsReadOnceThenKeptAsideAndTheDatabaseServesAlone) {
    zorbits::test::TempDir temp("zorbits-phone-store");
    const EarlierFolder earlier(temp.path() / "phone");
    {
        PhoneStore store(earlier.dir, {});
        expectEarlierContents(store, earlier);
    }
    EXPECT_FALSE(fs::exists(earlier.dir / "state.json"));
    EXPECT_EQ(contents(earlier.dir / "state.json.migrated"), earlier.stateText);
    for (const char* name : {"library.json.migrated", "playlists.json.migrated", "state.db"})
        EXPECT_TRUE(fs::exists(earlier.dir / name)) << name;
    EXPECT_EQ(fs::status(earlier.dir / "state.db").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The secret itself is nowhere in the database.
    EXPECT_EQ(contents(earlier.dir / "state.db").find(std::string(32, '\7')), std::string::npos);

    // A second start reads state.db only, with what changed since.
    PhoneStore again(earlier.dir, {});
    EXPECT_EQ(again.events().size(), 3u);
    EXPECT_EQ(again.manifest().tracks.size(), 1u);
    EXPECT_TRUE(again.isAuthorized(earlier.token));
}

TEST(PhoneStoreState, TheSameBodyAgainIsKnownAndAnotherReplacesIt) {
    zorbits::test::TempDir temp("zorbits-phone-store");
    PhoneStore store(temp.path() / "phone", {});
    EXPECT_EQ(store.sameBody(PhoneStore::Body::library, "{\"tracks\":[]}"), std::nullopt);
    store.putBody(PhoneStore::Body::library, "{\"tracks\":[]}", 0);
    EXPECT_EQ(store.sameBody(PhoneStore::Body::library, "{\"tracks\":[]}"), 0);
    EXPECT_EQ(store.sameBody(PhoneStore::Body::playlists, "{\"tracks\":[]}"), std::nullopt);
    SyncPlan::TrackInfo info;
    info.pid = "00000000000000B1";
    const std::string text = json::libraryBodyText(std::vector{info});
    store.putBody(PhoneStore::Body::library, text, 1);
    EXPECT_EQ(store.sameBody(PhoneStore::Body::library, "{\"tracks\":[]}"), std::nullopt);
    EXPECT_EQ(store.sameBody(PhoneStore::Body::library, text), 1);
    EXPECT_EQ(store.library(), (LibraryBody{{info}}));
}

// Uploads of one pid, the newer taking over while the older is still writing on another
// thread: the older gets no byte in after the takeover, and the newer's file and the free
// space count only the newer's bytes.
TEST(PhoneStoreUploads, AnUploadTakenOverWhileWritingLeavesTheFileToItsSuccessor) {
    zorbits::test::TempDir temp("zorbits-phone-store");
    PhoneStore store(temp.path() / "phone", {});
    const std::int64_t freeBefore = store.freeBytes();
    const TrackHeader header{"A/song.mp3", 1 << 20, 9, "Song", "A", 1000};
    const std::string pid = "00000000000000B1";
    auto older = store.beginUpload(pid, header, std::nullopt);
    std::thread writer([&] {
        const std::string piece(1024, 'x');
        try {
            while (older->received() < header.size) older->write(piece);
        } catch (const Refusal& r) {
            EXPECT_EQ(r.status(), 409);  // taken over before it wrote the whole file
        }
    });
    auto newer = store.beginUpload(pid, header, std::nullopt);
    writer.join();
    const std::string mine(static_cast<std::size_t>(header.size), 'y');
    newer->write(mine);
    newer->complete();
    EXPECT_THROW(older->write("x"), Refusal);
    older.reset();
    newer.reset();
    EXPECT_EQ(contents(temp.path() / "phone" / "music" / "A" / "song.mp3"), mine);
    EXPECT_TRUE(store.manifest().partial.empty());
    EXPECT_EQ(store.freeBytes(), freeBefore - header.size);
}

}  // namespace
}  // namespace zorbits::simphone::test

/*
 * Runs the sync planner on small libraries built in memory and compares the plan with expected
 * values. A fixture joins a library with a pretend disk; a test adds settings and a manifest of
 * what the phone holds, and the planner answers with uploads, deletes, skipped songs, playlists,
 * covers and byte counts. Cover tests also pass an artwork source that records what it was asked.
 * Songs put straight into the library, without a disk entry, count as missing. Only the last test
 * measures a real file.
 */
#include "zorbits/core/error.h"
#include "zorbits/model/covers.h"
#include "zorbits/planner/sync_planner.h"
#include "zorbits/planner/track_paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include <unistd.h>

namespace zorbits {
namespace {

// Files the planner may measure: absent from the map means missing on this computer.
struct Disk {
    std::map<std::string, FileInfo> files;
    // Lets a test prove that the planner did not measure at all, or measured only some songs.
    int calls = 0;
    // The returned function holds a pointer to this Disk, so the Disk must outlive it and stay
    // where it is.
    FileInfoFunction function() {
        return [this](const std::filesystem::path& p) -> std::optional<FileInfo> {
            // Counted before the lookup, so questions about missing files count as well.
            ++calls;
            const auto it = files.find(p.string());
            if (it == files.end()) return std::nullopt;
            return it->second;
        };
    }
};

// Builds the song only; without Fixture::add it has no file on the pretend disk. With number 0 the
// planned path has no number in front, as in "B/x/Two.mp3", while 1 gives "01 One.mp3".
LibraryTrack song(std::string pid, std::string artist, std::string album, std::string title, std::int64_t number = 0) {
    LibraryTrack t;
    t.pid = std::move(pid);
    t.artist = std::move(artist);
    t.album = std::move(album);
    t.title = std::move(title);
    t.trackNumber = number;
    // Reads t.pid, since the parameter has been moved from by now.
    t.fileURL = "/music/" + t.pid + ".mp3";
    return t;
}

// Holds one test's library and disk together. add keeps them in step; a test that wants them to
// differ changes one of them directly.
struct Fixture {
    MusicLibrary library;
    Disk disk;
    void add(LibraryTrack t, std::int64_t size = 5000000, std::int64_t modified = 1700000000) {
        // Has to come before the next line, which moves the track away and its fileURL with it.
        disk.files[t.fileURL] = FileInfo{size, modified};
        // The map's key is copied from t.pid before the value takes over t, since a pair builds
        // its first member first.
        library.tracks.emplace(t.pid, std::move(t));
    }
    // Without an artwork source the planner leaves covers alone, so most tests can ignore them.
    SyncPlan plan(const SyncSettings& settings, const Manifest& manifest, ArtworkSource* artwork = nullptr) {
        return SyncPlanner::plan(library, settings, manifest, disk.function(), artwork);
    }
};

// The fields are: the entire library, chosen playlist ids, chosen artists. With the first set, the
// two lists may stay empty.
const SyncSettings everything{true, {}, {}};
// The path planned for artist "A", album "Album", title "One" and track number 1; the decision
// table compares against it.
const std::string pathA = "A/Album/01 One.mp3";

TEST(SyncPlannerTest, EmptyLibraryAndManifestGiveAnEmptyPlan) {
    Fixture f;
    const SyncPlan plan = f.plan(everything, Manifest{});
    EXPECT_EQ(plan, SyncPlan{});
    EXPECT_EQ(plan.bytesNeeded, 0);
}

TEST(SyncPlannerTest, AStopRequestEndsThePlanWithCancelled) {
    Fixture f;
    for (int i = 0; i < 10; ++i) f.add(song("00000000000000A" + std::to_string(i), "A", "Album", "T" + std::to_string(i)));
    std::stop_source stop;
    // Requested before planning starts, so the very first check of the token must already see it.
    stop.request_stop();
    EXPECT_THROW(SyncPlanner::plan(f.library, everything, Manifest{}, f.disk.function(), nullptr, stop.get_token()),
                 Cancelled);
    EXPECT_EQ(f.disk.calls, 0);  // no file was asked for
    // The same fixture without a stop plans all ten, so the zero above does not come from an empty
    // library.
    EXPECT_EQ(f.plan(everything, Manifest{}).uploads.size(), 10u);
}

// Each row gives one song's state on the phone: P stands for entries in the file list, Q for
// entries in the list of partial uploads. A file counts as unchanged only if path, size and time
// all agree, and then a partial no longer matters. Otherwise the song is sent, and it resumes only
// when the partial has the same path and time and holds more than nothing but less than
// everything.
TEST(SyncPlannerTest, DecisionTable) {
    const std::int64_t size = 5000000, mtime = 1700000000;
    const Manifest::Track same{"00000000000000A1", pathA, size, mtime};
    const Manifest::Track otherPath{"00000000000000A1", "A/Album/01 Old.mp3", size, mtime};
    const Manifest::Track otherSize{"00000000000000A1", pathA, size - 1, mtime};
    const Manifest::Track otherTime{"00000000000000A1", pathA, size, mtime - 1};
    // Defaults to a partial that matches the song, so each row names only what differs.
    auto partial = [&](std::int64_t received, std::int64_t modified = 1700000000, std::string path = pathA) {
        return Manifest::Partial{"00000000000000A1", std::move(path), size, modified, received};
    };
    struct Row {
        const char* name;
        std::vector<Manifest::Track> files;
        std::vector<Manifest::Partial> partials;
        bool unchanged;
        std::int64_t resumeFrom;
        // Size of the phone's old copy that the upload replaces; it is subtracted from the space
        // needed.
        std::int64_t freed;
    };
    const std::vector<Row> rows{
        {"P absent, Q absent", {}, {}, false, 0, 0},
        {"P same", {same}, {}, true, 0, 0},
        {"P same, Q present", {same}, {partial(100)}, true, 0, 0},
        {"P other path", {otherPath}, {}, false, 0, size},
        {"P other size", {otherSize}, {}, false, 0, size - 1},
        {"P other time", {otherTime}, {}, false, 0, size},
        {"Q same, received < size", {}, {partial(3000000)}, false, 3000000, 0},
        {"Q same, received = size", {}, {partial(size)}, false, 0, 0},
        {"Q same, received > size", {}, {partial(size + 1)}, false, 0, 0},
        {"Q modified a second later", {}, {partial(3000000, mtime + 1)}, false, 0, 0},
        {"Q under another path", {}, {partial(3000000, mtime, "A/Other/01 One.mp3")}, false, 0, 0},
        {"Q negative received", {}, {partial(-1)}, false, 0, 0},
        {"Q received INT64_MIN", {}, {partial(INT64_MIN)}, false, 0, 0},
        {"P differs, Q same", {otherPath}, {partial(3000000)}, false, 3000000, size},
        {"P differs, Q differs", {otherPath}, {partial(3000000, mtime + 1)}, false, 0, size},
        {"P differs, Q full", {otherPath}, {partial(size)}, false, 0, size},
    };
    for (const Row& row : rows) {
        Fixture f;
        f.add(song("00000000000000A1", "A", "Album", "One", 1), size, mtime);
        const SyncPlan plan = f.plan(everything, Manifest{row.files, row.partials, std::nullopt, std::nullopt});
        SCOPED_TRACE(row.name);
        EXPECT_EQ(plan.unchanged, row.unchanged ? 1 : 0);
        // A replaced copy is not listed for deletion, even when it lies at another path, because
        // its pid is still selected.
        EXPECT_TRUE(plan.deletes.empty());
        if (row.unchanged) {
            EXPECT_TRUE(plan.uploads.empty());
            EXPECT_EQ(plan.bytesNeeded, 0);
            // Nothing is sent, so the checks of the upload below do not apply.
            continue;
        }
        ASSERT_EQ(plan.uploads.size(), 1u);
        const SyncPlan::Upload& u = plan.uploads[0];
        EXPECT_EQ(u.path, pathA);
        EXPECT_EQ(u.size, size);
        EXPECT_EQ(u.sourceModified, mtime);
        EXPECT_EQ(u.resumeFrom, row.resumeFrom);
        EXPECT_EQ(u.track.pid, "00000000000000A1");
        EXPECT_EQ(plan.bytesToSend(), size - row.resumeFrom);
        // May be negative. "P differs, Q same" needs 5,000,000 - 3,000,000 - 5,000,000 =
        // -3,000,000 bytes, while "P other size" needs 5,000,000 - 4,999,999 = 1.
        EXPECT_EQ(plan.bytesNeeded, size - row.resumeFrom - row.freed);
    }
}

TEST(SyncPlannerTest, DeletesAndFreedBytes) {
    Fixture f;
    f.add(song("00000000000000A1", "A", "Album", "One", 1));
    // The disk still knows only the old path, so measuring this one finds nothing.
    f.library.tracks.at("00000000000000A1").fileURL = "/gone.mp3";  // selected but missing here
    f.add(song("00000000000000A2", "B", "Album", "Two", 2), 100);
    Manifest m;
    m.tracks = {{"00000000000000C3", "X/Y/old.mp3", 700, 1},
                {"00000000000000C3", "X/Y/old copy.mp3", 300, 1},   // listed twice: both count
                {"00000000000000B2", "X/Y/both.mp3", 50, 1},
                {"00000000000000A1", "elsewhere/One.mp3", 999, 1}};  // selected: never deleted
    // One pid has both a file and a partial, the other only a partial. Both must be deleted, but a
    // partial's bytes are not counted as freed.
    m.partial = {{"00000000000000B2", "X/Y/both.mp3", 80, 1, 10}, {"00000000000000D4", "X/Y/p.mp3", 80, 1, 10}};
    const SyncPlan plan = f.plan(everything, m);
    // Sorted by pid and each named once, though one is listed twice and another is in both lists.
    EXPECT_EQ(plan.deletes, (std::vector<std::string>{"00000000000000B2", "00000000000000C3", "00000000000000D4"}));
    ASSERT_EQ(plan.uploads.size(), 1u);
    // 100 - 1050 = -950. The 999 bytes of the missing but selected song stay on the phone and are
    // not counted.
    EXPECT_EQ(plan.bytesNeeded, 100 - (700 + 300 + 50));
    EXPECT_EQ(plan.skipped, (std::vector<SkippedTrack>{{"One", "file missing on this computer"}}));
}

// A file size and time recorded with the song replace the call to the disk. Of the three songs
// here, only the one without a record is measured.
TEST(SyncPlannerTest, ASongsScannedFileIsTakenAsItsFileWithoutMeasuringIt) {
    Fixture f;
    // On the phone as scanned, though measuring would find it gone: the scan's word stands.
    LibraryTrack same = song("00000000000000A1", "A", "Album", "One", 1);
    same.scannedFile = FileInfo{5000000, 1700000000};
    // Put in without a disk entry, so a planner that measured it anyway would report it as
    // missing.
    f.library.tracks.emplace(same.pid, same);
    // Scanned at another size than the phone's copy: sent again, at the scanned size.
    LibraryTrack changed = song("00000000000000A2", "A", "Album", "Two", 2);
    changed.scannedFile = FileInfo{6000000, 1700000100};
    f.library.tracks.emplace(changed.pid, changed);
    // Without a scanned file, measured as always.
    f.add(song("00000000000000A3", "A", "Album", "Three", 3));
    Manifest m;
    m.tracks = {{"00000000000000A1", "A/Album/01 One.mp3", 5000000, 1700000000},
                {"00000000000000A2", "A/Album/02 Two.mp3", 5000000, 1700000000},
                {"00000000000000A3", "A/Album/03 Three.mp3", 5000000, 1700000000}};
    const SyncPlan plan = f.plan(everything, m);
    EXPECT_EQ(f.disk.calls, 1);
    // The first song by its recorded file and the third by its measured one.
    EXPECT_EQ(plan.unchanged, 2);
    EXPECT_TRUE(plan.skipped.empty());
    ASSERT_EQ(plan.uploads.size(), 1u);
    EXPECT_EQ(plan.uploads[0].track.pid, "00000000000000A2");
    EXPECT_EQ(plan.uploads[0].size, 6000000);
    EXPECT_EQ(plan.uploads[0].sourceModified, 1700000100);
}

// Sizes in the manifest come from the phone and can be any 64-bit number, so both the sum and the
// subtraction must stop at the limits instead of wrapping.
TEST(SyncPlannerTest, HostilePhoneSizesDoNotOverflow) {
    Fixture f;
    Manifest m;
    m.tracks = {{"00000000000000C1", "a", INT64_MAX, 0}, {"00000000000000C2", "b", INT64_MAX, 0}};
    EXPECT_EQ(f.plan(everything, m).bytesNeeded, -INT64_MAX);  // 0 minus the clamped sum
    m.tracks = {{"00000000000000C1", "a", INT64_MIN, 0}, {"00000000000000C2", "b", INT64_MIN, 0}};
    // The sum stops at INT64_MIN. Zero minus that would be one more than INT64_MAX, so the result
    // is clamped a second time.
    EXPECT_EQ(f.plan(everything, m).bytesNeeded, INT64_MAX);
}

// Order goes by the bytes of the path: "B" is 0x42, "a" 0x61, "b" 0x62, and the first UTF-8 byte
// of "É" is 0xC3. Pids are given in another order, so sorting by pid would show.
TEST(SyncPlannerTest, UploadsAndMissingFilesFollowPathOrder) {
    Fixture f;
    f.add(song("00000000000000A1", "b", "x", "One"));
    f.add(song("00000000000000A2", "B", "x", "Two"));
    f.add(song("00000000000000A3", "\u00c9", "x", "Three"));  // É sorts after every ASCII letter
    f.add(song("00000000000000A4", "a", "x", "Four"));
    LibraryTrack gone1 = song("00000000000000A5", "z", "x", "Gone Z");
    LibraryTrack gone2 = song("00000000000000A6", "c", "x", "Gone C");
    f.library.tracks.emplace(gone1.pid, gone1);
    f.library.tracks.emplace(gone2.pid, gone2);
    const SyncPlan plan = f.plan(everything, Manifest{});
    std::vector<std::string> order;
    for (const auto& u : plan.uploads) order.push_back(u.path);
    EXPECT_EQ(order, (std::vector<std::string>{"B/x/Two.mp3", "a/x/Four.mp3", "b/x/One.mp3", "\u00c9/x/Three.mp3"}));
    // "Gone C" comes first by its path under "c", although its pid is the higher one.
    EXPECT_EQ(plan.skipped,
              (std::vector<SkippedTrack>{{"Gone C", "file missing on this computer"}, {"Gone Z", "file missing on this computer"}}));
    // Missing songs are in neither the metadata nor the uploads; the rest is by pid.
    std::vector<std::string> pids;
    for (const auto& info : plan.library) pids.push_back(info.pid);
    EXPECT_EQ(pids, (std::vector<std::string>{"00000000000000A1", "00000000000000A2", "00000000000000A3",
                                              "00000000000000A4"}));
}

TEST(SyncPlannerTest, PidsMatchOnlyAsTheSameText) {
    // A pid in another letter case or of another form is another pid, on either side.
    Fixture f;
    f.add(song("00000000000000A1", "A", "x", "One"));
    f.add(song("00000000000000a2", "A", "x", "Two"));
    f.add(song("song-3", "A", "x", "Three"));
    // Two of the five entries differ from a library pid only in letter case, so they name no song
    // and must drop out of the planned playlist.
    f.library.playlists = {{"P", "List", {}, {"song-3", "SONG-3", "00000000000000a2", "00000000000000A2", "00000000000000A1"}, false}};
    const std::int64_t size = 5000000, mtime = 1700000000;
    Manifest m;
    m.tracks = {{"00000000000000a1", "A/x/One.mp3", 10, mtime},
                {"song-3", "A/x/Three.mp3", size, mtime},
                {"song-3", "A/x/Three.mp3", 20, mtime},  // the first entry of a pid wins
                {"00000000000000A2", "A/x/Two.mp3", 30, mtime},
                {"00000000000000a2", "A/x/Two.mp3", size, mtime}};
    // The first partial has the library's pid letter for letter and is resumed at 100; the second
    // is only a lookalike and is deleted.
    m.partial = {{"00000000000000A1", "A/x/One.mp3", size, mtime, 100}, {"SONG-3", "A/x/Three.mp3", size, mtime, 5}};
    // The playlist names all three songs, so choosing it must give the same plan as choosing the
    // entire library.
    for (const SyncSettings& settings : {everything, SyncSettings{false, {"P"}, {}}}) {
        const SyncPlan plan = f.plan(settings, m);
        EXPECT_EQ(plan.unchanged, 2);
        ASSERT_EQ(plan.uploads.size(), 1u);
        EXPECT_EQ(plan.uploads[0].track.pid, "00000000000000A1");
        EXPECT_EQ(plan.uploads[0].resumeFrom, 100);
        EXPECT_EQ(plan.deletes, (std::vector<std::string>{"00000000000000A2", "00000000000000a1", "SONG-3"}));
        // 5,000,000 - 100 - 10 - 30 = 4,999,860. The 10 and 30 are files of deleted pids; the 20
        // of the repeated entry is ignored because its pid is kept.
        EXPECT_EQ(plan.bytesNeeded, size - 100 - 10 - 30);
        std::vector<std::string> pids;
        for (const auto& info : plan.library) pids.push_back(info.pid);
        EXPECT_EQ(pids, (std::vector<std::string>{"00000000000000A1", "00000000000000a2", "song-3"}));
        ASSERT_EQ(plan.playlists.size(), 1u);
        EXPECT_EQ(plan.playlists[0].tracks, (std::vector<std::string>{"song-3", "00000000000000a2", "00000000000000A1"}));
    }
}

TEST(SyncPlannerTest, APidWithOneByteBesideTheHexDigitsIsText) {
    // Bytes just outside 0-9 and A-F, and bytes of multi-byte characters, at either end of
    // each half of a 16-byte pid: such a pid matches none of the phone's pids that differ
    // from it in that byte only.
    const std::int64_t size = 5000000, mtime = 1700000000;
    for (const std::size_t at : {0, 7, 8, 15}) {
        for (const char byte : {'/', ':', '@', 'G', '`', '\x7f', '\x80', '\xc3'}) {
            std::string pid(16, '0');
            pid[at] = byte;
            Fixture f;
            f.add(song(pid, "A", "x", "One"), size, mtime);
            Manifest m;
            std::vector<std::string> phonePids;
            // Adds one phone file for each hex digit at this position, with the same path, size
            // and time as the song. Only the pid can tell them apart, so a false match would show
            // as unchanged.
            for (const char digit : std::string_view("0123456789ABCDEF")) {
                std::string other(16, '0');
                other[at] = digit;
                m.tracks.push_back({other, "A/x/One.mp3", size, mtime});
                phonePids.push_back(other);
            }
            const SyncPlan plan = f.plan(everything, m);
            SCOPED_TRACE(testing::Message() << "byte " << int(static_cast<unsigned char>(byte)) << " at " << at);
            EXPECT_EQ(plan.unchanged, 0);
            ASSERT_EQ(plan.uploads.size(), 1u);
            EXPECT_EQ(plan.uploads[0].track.pid, pid);
            // Digits come before the letters A to F in ASCII, so the pids were collected in the
            // sorted order that deletes has.
            EXPECT_EQ(plan.deletes, phonePids);
        }
    }
}

TEST(SyncPlannerTest, EverySongIsPlannedHoweverSparseTheLibrarysMap) {
    // reserve(0) leaves the map to grow by itself; 100,000 buckets for 40 songs leave nearly all
    // of them empty. Both must give the same 40 songs in pid order.
    for (const std::size_t buckets : {0, 100000}) {
        Fixture f;
        f.library.tracks.reserve(buckets);  // mostly empty buckets: read the other way
        for (int i = 0; i < 40; ++i) f.add(song(pidString(0xA0 + i), "A", "x", "Song " + std::to_string(i)));
        const SyncPlan plan = f.plan(everything, Manifest{});
        ASSERT_EQ(plan.library.size(), 40u);
        for (int i = 0; i < 40; ++i) EXPECT_EQ(plan.library[i].pid, pidString(0xA0 + i));
        EXPECT_EQ(plan.uploads.size(), 40u);
    }
}

TEST(SyncPlannerTest, MetadataGoesByPidWhateverOrderTheSongsWereReadIn) {
    Fixture f;
    // 17 and 40 share no factor, so i * 17 % 40 reaches each number from 0 to 39 once, in mixed
    // order: 23, then 6, and so on.
    for (int i = 39; i >= 0; --i) f.add(song(pidString(0xA0 + (i * 17) % 40), "A", "x", "Song " + std::to_string(i)));
    const SyncPlan plan = f.plan(everything, Manifest{});
    ASSERT_EQ(plan.library.size(), 40u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(plan.library[i].pid, pidString(0xA0 + i));
}

// A song whose file is missing keeps its places in a playlist, repeats included, while a pid the
// library does not know is dropped.
TEST(SyncPlannerTest, PlaylistsAreNamedUniquelyAndKeepMissingSongs) {
    Fixture f;
    f.add(song("00000000000000A1", "A", "x", "One"));
    f.add(song("00000000000000A2", "A", "x", "Two"));
    LibraryTrack gone = song("00000000000000A3", "A", "x", "Gone");
    f.library.tracks.emplace(gone.pid, gone);
    f.library.playlists = {
        {"P1", "Chill", {}, {"00000000000000A1", "00000000000000A3", "00000000000000A1"}, false},
        {"P2", "chill", {"Folder"}, {"00000000000000A2"}, true},
        {"P3", "Chill (2)", {}, {}, false},
        {"P4", "CHILL", {}, {}, false},
        {"P5", "Bad/Name.", {}, {"00000000000000A9"}, false},
    };
    const SyncPlan plan = f.plan(everything, Manifest{});
    // Names are counted without regard to letter case: "chill" is the second of its name and
    // "CHILL" the third. In "Bad/Name." the slash becomes an underscore and the final dot goes.
    const std::vector<SyncPlan::Playlist> expected{
        {"Chill", {"00000000000000A1", "00000000000000A3", "00000000000000A1"}, {}, false},
        {"chill (2)", {"00000000000000A2"}, {"Folder"}, true},
        {"Chill (2)", {}, {}, false},
        {"CHILL (3)", {}, {}, false},
        {"Bad_Name", {}, {}, false},
    };
    EXPECT_EQ(plan.playlists, expected);

    // Only chosen playlists, in library order, and only selected songs in them.
    const SyncPlan some = f.plan(SyncSettings{false, {"P2", "P1", "nope"}, {}}, Manifest{});
    // The unknown id "nope" adds nothing, and the order asked for, P2 before P1, does not matter.
    ASSERT_EQ(some.playlists.size(), 2u);
    EXPECT_EQ(some.playlists[0].name, "Chill");
    EXPECT_EQ(some.playlists[1].name, "chill (2)");
    EXPECT_EQ(some.playlists[1].tracks, (std::vector<std::string>{"00000000000000A2"}));
}

TEST(SyncPlannerTest, LibrarySkippedOnlyForTheEntireLibrary) {
    Fixture f;
    f.library.skipped = {{"Locked", "copy-protected"}, {"Cloud", "not downloaded to this computer"}};
    LibraryTrack gone = song("00000000000000A3", "A", "x", "Gone");
    f.library.tracks.emplace(gone.pid, gone);
    // The library's own skipped entries come first, in their given order, followed by the files
    // found missing while planning.
    EXPECT_EQ(f.plan(everything, Manifest{}).skipped,
              (std::vector<SkippedTrack>{{"Locked", "copy-protected"},
                                         {"Cloud", "not downloaded to this computer"},
                                         {"Gone", "file missing on this computer"}}));
    // Choosing by artist still reports the missing song, since that one was selected.
    EXPECT_EQ(f.plan(SyncSettings{false, {}, {"A"}}, Manifest{}).skipped,
              (std::vector<SkippedTrack>{{"Gone", "file missing on this computer"}}));
    // Default settings select nothing, so nothing can be missing.
    EXPECT_TRUE(f.plan(SyncSettings{}, Manifest{}).skipped.empty());
}

// Artwork answers per file, and counts of what planning asked for.
struct Artwork : ArtworkSource {
    // Three states per file: has a picture, has none, or could not be determined (an empty
    // optional).
    std::map<std::string, std::optional<bool>> embedded;
    std::map<std::string, Bytes> library;  // by pid
    std::vector<std::string> embeddedAsked, libraryAsked;
    std::optional<bool> embeddedArt(const std::filesystem::path& file) override {
        embeddedAsked.push_back(file.string());
        const auto it = embedded.find(file.string());
        // A file the test did not mention counts as having no picture of its own, so its song may
        // give the folder's cover.
        return it == embedded.end() ? std::optional<bool>(false) : it->second;
    }
    std::optional<Bytes> libraryArtwork(const LibraryTrack& track) override {
        libraryAsked.push_back(track.pid);
        const auto it = library.find(track.pid);
        // An empty result means the source has no picture, whatever the song's own flag says.
        if (it == library.end()) return std::nullopt;
        return it->second;
    }
};

// Both discs share one directory, which gets one cover. Candidates are tried by disc and then
// track: on disc 1, tracks 1, 2 and 3 drop out for different reasons, so track 5 wins over track 1
// of disc 2.
TEST(CoverPlanningTest, PicksTheFirstCandidateByDiscAndTrack) {
    Fixture f;
    Artwork art;
    auto add = [&](std::string pid, std::int64_t disc, std::int64_t number, bool libraryArt, std::optional<bool> embeds) {
        LibraryTrack t = song(pid, "A", "Album", "T" + pid, number);
        t.discNumber = disc;
        t.discCount = 2;
        t.hasLibraryArtwork = libraryArt;
        art.embedded[t.fileURL] = embeds;
        // The image is the last character of the pid, so the planned bytes tell which song was
        // picked. It is set even for the song without library artwork, which must then be passed
        // over because of its flag alone.
        art.library[t.pid] = Bytes{static_cast<std::uint8_t>(t.pid.back())};
        f.add(std::move(t));
    };
    add("00000000000000A1", 1, 1, true, true);          // embeds its own picture
    add("00000000000000A2", 2, 1, true, false);         // candidate
    add("00000000000000A3", 1, 5, true, false);         // candidate, earlier disc
    add("00000000000000A4", 1, 2, false, false);        // no library artwork: not asked
    add("00000000000000A5", 1, 3, true, std::nullopt);  // unknown: not a candidate
    const SyncPlan plan = f.plan(everything, Manifest{}, &art);
    ASSERT_EQ(plan.covers.size(), 1u);
    EXPECT_EQ(plan.covers[0].dir, "A/Album");
    EXPECT_EQ(plan.covers[0].key, Covers::key("A/Album"));
    EXPECT_EQ(plan.covers[0].jpeg, Bytes{'3'});
    EXPECT_EQ(plan.covers[0].sha256, Covers::sha256Hex(Bytes{'3'}));
    // All but the song without library artwork, whose file need not be opened.
    EXPECT_EQ(art.embeddedAsked.size(), 4u);
    // Artwork is fetched for the chosen song only, not for each candidate.
    EXPECT_EQ(art.libraryAsked, std::vector<std::string>{"00000000000000A3"});
    EXPECT_TRUE(plan.coverDeletes.empty());
}

TEST(CoverPlanningTest, StoredCoversAreKeptResentOrDeleted) {
    Artwork art;
    LibraryTrack t = song("00000000000000A1", "A", "Album", "One");
    t.hasLibraryArtwork = true;
    art.library[t.pid] = Bytes{1, 2, 3};
    const std::string key = Covers::key("A/Album");
    const std::string sha = Covers::sha256Hex(Bytes{1, 2, 3});
    // Builds a fresh fixture for each call, so the cases differ only in the phone's list of
    // covers.
    auto planWith = [&](std::optional<std::vector<Manifest::Cover>> covers) {
        Fixture f;
        f.add(t);
        return f.plan(everything, Manifest{{}, {}, std::move(covers), std::nullopt}, &art);
    };
    // Same digest, same directory: nothing to do.
    auto p = planWith(std::vector<Manifest::Cover>{{key, "A/Album", sha}});
    EXPECT_TRUE(p.covers.empty());
    EXPECT_TRUE(p.coverDeletes.empty());
    // The directory in other letter case: sent again under the same key, not deleted.
    p = planWith(std::vector<Manifest::Cover>{{key, "a/album", sha}});
    ASSERT_EQ(p.covers.size(), 1u);
    // The unchanged key is why the old entry must not be deleted: the delete would name the very
    // cover being sent.
    EXPECT_EQ(p.covers[0].key, key);
    EXPECT_TRUE(p.coverDeletes.empty());
    // Another image: sent again.
    EXPECT_EQ(planWith(std::vector<Manifest::Cover>{{key, "A/Album", std::string(64, '0')}}).covers.size(), 1u);
    // A cover of no planned directory is deleted; without a covers list nothing is.
    p = planWith(std::vector<Manifest::Cover>{{"FFFF000000000000", "Old/Dir", sha}, {key, "A/Album", sha}});
    EXPECT_EQ(p.coverDeletes, std::vector<std::string>{"FFFF000000000000"});
    // An absent list is not an empty one: the phone has not said which covers it holds, so none
    // can be called stale.
    EXPECT_TRUE(planWith(std::nullopt).coverDeletes.empty());
}

TEST(CoverPlanningTest, DirectoriesDifferingInCaseShareOneKey) {
    Fixture f;
    Artwork art;
    LibraryTrack a = song("00000000000000A1", "Artist", "Album", "One");
    LibraryTrack b = song("00000000000000A2", "ARTIST", "album", "Two");
    for (LibraryTrack* t : {&a, &b}) {
        t->hasLibraryArtwork = true;
        // Each song gets its own image, so the two directories do not share a digest.
        art.library[t->pid] = Bytes{static_cast<std::uint8_t>(t->pid.back())};
    }
    f.add(a);
    f.add(b);
    const SyncPlan plan = f.plan(everything, Manifest{{}, {}, std::vector<Manifest::Cover>{}, std::nullopt}, &art);
    ASSERT_EQ(plan.covers.size(), 2u);
    // "ARTIST" sorts first because "R" is 0x52 and "r" is 0x72.
    EXPECT_EQ(plan.covers[0].dir, "ARTIST/album");
    EXPECT_EQ(plan.covers[1].dir, "Artist/Album");
    // The key ignores letter case while dir keeps it, so both directories get their own entry
    // under one key.
    EXPECT_EQ(plan.covers[0].key, plan.covers[1].key);
    EXPECT_EQ(Covers::key("Artist/Album"), Covers::key("ARTIST/album"));
    EXPECT_EQ(Covers::key("Artist/Album").size(), 16u);
}

TEST(CoverPlanningTest, MissingFilesAndAbsentArtworkGiveNoCover) {
    Fixture f;
    Artwork art;
    LibraryTrack gone = song("00000000000000A1", "A", "Gone", "One");
    gone.hasLibraryArtwork = true;
    art.library[gone.pid] = Bytes{1};
    f.library.tracks.emplace(gone.pid, gone);  // not on disk
    LibraryTrack noArt = song("00000000000000A2", "A", "NoArt", "Two");
    noArt.hasLibraryArtwork = true;  // but the source cannot produce it
    f.add(noArt);
    const std::string stale = Covers::key("A/NoArt");
    const SyncPlan plan =
        f.plan(everything, Manifest{{}, {}, std::vector<Manifest::Cover>{{stale, "A/NoArt", "x"}}, std::nullopt}, &art);
    EXPECT_TRUE(plan.covers.empty());
    // The directory still has a song, but no cover can be made for it, so the one on the phone is
    // stale.
    EXPECT_EQ(plan.coverDeletes, std::vector<std::string>{stale});
    // The song missing from disk is left out before artwork is considered, so its file is never
    // asked about.
    EXPECT_EQ(art.embeddedAsked, std::vector<std::string>{noArt.fileURL});
    // Without an artwork source nothing is planned at all.
    EXPECT_TRUE(f.plan(everything, Manifest{{}, {}, std::vector<Manifest::Cover>{{stale, "A/NoArt", "x"}}, std::nullopt})
                    .coverDeletes.empty());
}

TEST(DiskFileInfoTest, MeasuresRealFiles) {
    // The process id keeps test programs that run at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("zorbits-planner-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "a.mp3";
    { std::ofstream(file) << "12345"; }
    // The file is closed by the block above, so no later write can change this time again.
    std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now());
    const auto info = SyncPlanner::diskFileInfo(file);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->size, 5);
    // The file clock need not count from 1970, so a value passed on without conversion could fall
    // far outside the expected range.
    EXPECT_GT(info->modified, 1600000000);
    // A missing file gives an empty result, not an exception; the planner turns that into a
    // skipped song.
    EXPECT_FALSE(SyncPlanner::diskFileInfo(dir / "missing.mp3"));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zorbits

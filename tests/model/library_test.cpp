/*
 * Checks the library rules on small snapshots built in memory: the form of a pid, the name a song
 * is listed under, how artists are counted and sorted, and which songs the sync settings select.
 * The helpers song and libraryOf build the snapshots, and no music file is read. The last tests
 * cover the byte count of a plan and the text form and equality of progress records.
 */
#include "zorbits/model/library.h"
#include "zorbits/model/progress.h"
#include "zorbits/model/sync.h"

#include <gtest/gtest.h>

namespace zorbits {
namespace {

// The pid is taken as given, so short ones such as "1" work here although isPid would refuse them.
LibraryTrack song(std::string pid, std::string artist, std::string albumArtist, std::string sortArtist = "",
                  std::string sortAlbumArtist = "") {
    LibraryTrack t;
    t.pid = std::move(pid);
    // Reads t.pid, since the parameter pid was moved from in the line above.
    t.fileURL = "/music/" + t.pid + ".mp3";
    t.title = "Song " + t.pid;
    t.artist = std::move(artist);
    t.albumArtist = std::move(albumArtist);
    t.meta.sortArtist = std::move(sortArtist);
    t.meta.sortAlbumArtist = std::move(sortAlbumArtist);
    return t;
}

MusicLibrary libraryOf(std::vector<LibraryTrack> tracks, std::vector<LibraryPlaylist> playlists = {}) {
    MusicLibrary lib;
    for (auto& t : tracks) lib.tracks.emplace(t.pid, std::move(t));
    lib.playlists = std::move(playlists);
    return lib;
}

TEST(PidTest, SixteenUpperCaseDigits) {
    // 171 is AB in hexadecimal, padded on the left with zeros to 16 digits.
    EXPECT_EQ(pidString(171), "00000000000000AB");
    EXPECT_EQ(pidString(0xFEDCBA9876543210ULL), "FEDCBA9876543210");
    EXPECT_EQ(pidString(0), "0000000000000000");
    EXPECT_TRUE(isPid("00000000000000AB"));
    // In order: lower case, 15 digits, 17 digits, a letter beyond F, and the empty text.
    for (const char* bad : {"00000000000000ab", "0000000000000AB", "000000000000000AB", "00000000000000AG", ""})
        EXPECT_FALSE(isPid(bad)) << bad;
}

TEST(LibraryRecordsTest, ListedArtistAndDisplayName) {
    EXPECT_EQ(song("1", "A", "").listedArtist(), "A");
    // The album artist wins whenever it is not empty.
    EXPECT_EQ(song("1", "A", "B").listedArtist(), "B");
    EXPECT_EQ(song("1", "", "").listedArtist(), "");
    LibraryPlaylist mix{"00000000000000AB", "Mix", {"2020", "Party"}, {}, false};
    EXPECT_EQ(mix.displayName(), "2020 \u203A Party \u203A Mix");
    EXPECT_EQ((LibraryPlaylist{"X", "Top", {}, {}, false}).displayName(), "Top");
    EXPECT_EQ(SkipReason::unsupportedFormat("OGG"), "unsupported format (.OGG)");
    EXPECT_EQ(SkipReason::unsupportedFormat(""), "unsupported format (.)");
}

TEST(ArtistsTest, CountsUnderListedArtistSortedBySortKey) {
    // Song 1 is listed under its album artist Y, so X counts only songs 2 and 3. Song 4 has
    // neither name and appears nowhere.
    const auto lib = libraryOf({song("1", "X", "Y"), song("2", "X", ""), song("3", "X", ""), song("4", "", ""),
                                song("5", "The Band", "", "Band"), song("6", "alpha", ""), song("7", "Beta", ""),
                                song("8", "Track 10", ""), song("9", "Track 2", "")});
    // The order ignores case, as alpha comes before Beta. The Band sorts as Band, and Track 2
    // comes before Track 10 because digits compare as numbers.
    const std::vector<LibraryArtist> expected{{"alpha", 1}, {"The Band", 1}, {"Beta", 1}, {"Track 2", 1},
                                              {"Track 10", 1}, {"X", 2},     {"Y", 1}};
    EXPECT_EQ(lib.artists(), expected);
}

TEST(ArtistsTest, AlbumArtistSongsUseTheSortAlbumArtist) {
    // Song 1 is listed as Aardvark but sorts as Zzz, which puts it after M; by its shown name it
    // would come first.
    const auto lib = libraryOf({song("1", "Zed", "Aardvark", "Zed", "Zzz"), song("2", "M", "")});
    const std::vector<LibraryArtist> expected{{"M", 1}, {"Aardvark", 1}};
    EXPECT_EQ(lib.artists(), expected);
}

TEST(SelectedPidsTest, PlaylistsArtistsAndEntireLibrary) {
    // The playlist names song 3 twice and a song 9 that the library does not hold.
    const auto lib = libraryOf({song("1", "X", "Y"), song("2", "X", ""), song("3", "Z", "")},
                               {{"P1", "List", {}, {"3", "3", "9"}, false}});
    using Set = std::set<std::string>;
    EXPECT_EQ(lib.selectedPids(SyncSettings{}), Set{});
    EXPECT_EQ(lib.selectedPids(SyncSettings{true, {}, {}}), (Set{"1", "2", "3"}));
    // With entireLibrary set, the other two lists do not narrow the selection, even when they
    // match nothing.
    EXPECT_EQ(lib.selectedPids(SyncSettings{true, {"nothing"}, {"nobody"}}), (Set{"1", "2", "3"}));
    // A guest artist's song is selected by either name.
    EXPECT_EQ(lib.selectedPids(SyncSettings{false, {}, {"X"}}), (Set{"1", "2"}));
    // Song 1 carries both names; song 2 is by X alone and stays out.
    EXPECT_EQ(lib.selectedPids(SyncSettings{false, {}, {"Y"}}), (Set{"1"}));
    EXPECT_EQ(lib.selectedPids(SyncSettings{false, {}, {"x"}}), Set{});  // case-sensitive
    // Playlist entries that are not tracks of the snapshot drop out.
    EXPECT_EQ(lib.selectedPids(SyncSettings{false, {"P1", "P404"}, {}}), (Set{"3"}));
    // Playlists and artists add up: song 3 comes from the list and song 1 from the artist.
    EXPECT_EQ(lib.selectedPids(SyncSettings{false, {"P1"}, {"Y"}}), (Set{"1", "3"}));
}

TEST(PlanRecordsTest, BytesToSendAndIsEmpty) {
    SyncPlan plan;
    plan.uploads.push_back({LibraryTrack{}, "a", 10000000, 0, 0});
    // The last number is what has already arrived, so this upload adds 10000000 - 4000000 =
    // 6000000 to the first one's 10000000.
    plan.uploads.push_back({LibraryTrack{}, "b", 10000000, 0, 4000000});
    EXPECT_EQ(plan.bytesToSend(), 16000000);
    EXPECT_FALSE(plan.isEmpty());
    SyncPlan playlistsOnly;
    // Playlists, library records and unchanged songs do not make a plan count as non-empty, so
    // isEmpty() does not mean that the plan holds no data.
    playlistsOnly.playlists.push_back({"Road", {}, {}, false});
    playlistsOnly.library.push_back({});
    playlistsOnly.unchanged = 4;
    EXPECT_TRUE(playlistsOnly.isEmpty());
}

TEST(PhaseTest, TextFormIsExact) {
    for (auto p : {SyncProgress::Phase::deleting, SyncProgress::Phase::uploading, SyncProgress::Phase::playlists,
                   SyncProgress::Phase::done})
        EXPECT_EQ(phaseFromString(toString(p)), p);
    EXPECT_FALSE(phaseFromString("Done"));
    EXPECT_FALSE(phaseFromString("UPLOADING"));
    EXPECT_FALSE(phaseFromString(""));
}

TEST(ProgressTest, EqualityIgnoresTotals) {
    SyncProgress a{SyncProgress::Phase::uploading, 1, 5, 100, 1000, "T"};
    SyncProgress b = a;
    // Code that compares two records to notice a change will not see one in the totals alone.
    b.filesTotal = 9;
    b.bytesTotal = 1;
    EXPECT_EQ(a, b);
    // The title does take part in the comparison, and a missing one differs from "T".
    b.currentTitle.reset();
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace zorbits

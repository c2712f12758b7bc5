// When a phone's sync can start: each reason in its order, and which selections cover a
// song of the snapshot (the artist a song is listed under or its own, a playlist's songs
// that are still in the library).
#include "zorbits/app/sync_blocker.h"

#include <gtest/gtest.h>

namespace zorbits::app {
namespace {

// Two songs: one by Ana, one by Bo on Ana's album; a playlist of the first, and one whose
// only song has left the library.
MusicLibrary library() {
    MusicLibrary library;
    LibraryTrack one;
    one.pid = "0000000000000001";
    one.artist = "Ana";
    LibraryTrack two;
    two.pid = "0000000000000002";
    two.artist = "Bo";
    two.albumArtist = "Ana";
    library.tracks.emplace(one.pid, one);
    library.tracks.emplace(two.pid, two);
    const auto playlist = [&](std::string pid, std::string song) {
        LibraryPlaylist p;
        p.pid = std::move(pid);
        p.trackPids = {std::move(song)};
        library.playlists.push_back(std::move(p));
    };
    playlist("00000000000000A1", one.pid);
    playlist("00000000000000A2", "00000000000000FF");
    return library;
}

SyncSettings artists(std::vector<std::string> names) { return SyncSettings{false, {}, std::move(names)}; }
SyncSettings playlists(std::vector<std::string> ids) { return SyncSettings{false, std::move(ids), {}}; }
const SyncSettings kAll{true, {}, {}};

constexpr const char* kConnect = "Connect the phone by USB or Wi-Fi to sync.";
constexpr const char* kAddFolder = "Add a music folder first.";
constexpr const char* kNoSongs = "The music library has no songs to sync yet.";
constexpr const char* kChoose = "Choose artists or playlists to sync first.";

TEST(SyncBlocker, ReasonsComeInOrderAndNoneWhenTheSelectionHasSongs) {
    const MusicLibrary songs = library();
    const MusicLibrary empty;
    // Songs the snapshot left out: songs of other formats, for a phone that converts them.
    MusicLibrary othersOnly;
    othersOnly.skipped.push_back({"Vorbis", "unsupported format (.ogg)"});
    MusicLibrary songsAndOthers = library();
    songsAndOthers.skipped.push_back({"Vorbis", "unsupported format (.ogg)"});
    struct Case {
        const char* name;
        bool connected;
        bool unstarted;
        const MusicLibrary* library;
        SyncSettings settings;
        std::optional<std::string> blocker;
        bool converts = false;
    };
    const Case cases[] = {
        {"not connected, else ready", false, false, &songs, kAll, kConnect},
        {"no music folder", true, true, nullptr, kAll, kAddFolder},
        {"no music folder, an empty snapshot", true, true, &empty, kAll, kAddFolder},
        {"no songs", true, false, &empty, kAll, kNoSongs},
        {"nothing chosen", true, false, &songs, SyncSettings{}, kChoose},
        {"nothing chosen, no snapshot yet", true, false, nullptr, SyncSettings{}, kChoose},
        {"an artist not in the library", true, false, &songs, artists({"Cy"}), kChoose},
        {"a playlist whose songs left", true, false, &songs, playlists({"00000000000000A2"}), kChoose},
        {"a playlist the library lacks", true, false, &songs, playlists({"00000000000000B9"}), kChoose},
        {"the entire library", true, false, &songs, kAll, std::nullopt},
        {"an artist", true, false, &songs, artists({"Cy", "Bo"}), std::nullopt},
        {"the artist a song is listed under", true, false, &songs, artists({"Ana"}), std::nullopt},
        {"a playlist", true, false, &songs, playlists({"00000000000000A2", "00000000000000A1"}), std::nullopt},
        {"a selection, no snapshot yet", true, false, nullptr, artists({"Cy"}), std::nullopt},
        {"only songs left out, not converted", true, false, &othersOnly, kAll, kNoSongs},
        {"only songs left out, converted", true, false, &othersOnly, kAll, std::nullopt, true},
        {"an artist of none of the songs, converted", true, false, &songsAndOthers, artists({"Cy"}), std::nullopt, true},
        {"nothing chosen, converted", true, false, &othersOnly, SyncSettings{}, kChoose, true},
        {"not connected, converted", false, false, &othersOnly, kAll, kConnect, true},
        {"no songs, converted", true, false, &empty, kAll, kNoSongs, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(syncBlocker(c.connected, c.unstarted, c.library, c.settings, c.converts), c.blocker) << c.name;
}

}  // namespace
}  // namespace zorbits::app

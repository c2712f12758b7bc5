// Rhythmbox's and MPD's libraries reaching the library database from the stores the real
// programs wrote: Rhythmbox headless over tagged tones, given ratings, plays and a playlist
// over its own D-Bus interfaces and left to save its files; MPD as a daemon with stickers
// set by mpc and a stored playlist.
#include "zorbits/library/reader.h"
#include "zorbits/library/sources/mpd.h"
#include "zorbits/library/sources/registry.h"
#include "zorbits/library/sources/rhythmbox.h"
#include "zorbits/library/sources/rhythmbox_bus.h"
#include "zorbits/library/sources/source_sync.h"

#include "library/audio_files.h"
#include "library/players.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace zorbits {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Each test writes tagged tones, lets a real player index them and changes ratings, plays and
// playlists through that player's own interface. useSource then fills a fresh LibraryDatabase,
// whose items are compared by title and whose playlists are compared through loadMusicLibrary. The
// last steps read the same database again with readSource, so they depend on what the first read
// stored. Lookup by title needs distinct titles: emplace keeps the first item of a title and drops
// later ones.
std::map<std::string, LibraryItem> itemsByTitle(const LibraryDatabase& db) {
    std::map<std::string, LibraryItem> out;
    for (LibraryItem& i : db.items()) out.emplace(i.title, std::move(i));
    return out;
}

// The pointer goes into the library's own vector, so the library must outlive it unchanged. Null
// means no playlist has the name; the first match wins.
const LibraryPlaylist* playlistNamed(const MusicLibrary& library, const std::string& name) {
    const auto it = std::find_if(library.playlists.begin(), library.playlists.end(),
                                 [&](const LibraryPlaylist& p) { return p.name == name; });
    return it == library.playlists.end() ? nullptr : &*it;
}

std::vector<std::string> titles(const MusicLibrary& library, const LibraryPlaylist& p) {
    std::vector<std::string> out;
    // at() throws on a persistent ID that has no track, so a playlist pointing at a song outside
    // the library fails the test here.
    for (const auto& pid : p.trackPids) out.push_back(library.tracks.at(pid).title);
    // Sorted by bytes, so callers check which songs a playlist holds, not their order.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(RhythmboxSource, ItsSongsRatingsPlaysAndPlaylistsReachTheLibrary) {
    TempDir dir;
    const fs::path music = dir / "music";
    const fs::path one = music / "Tone Band" / "01 One.flac";
    // The space, é, # and % all need escaping in a file URI, so a location that comes back equal
    // proves the decoding.
    const fs::path cafe = music / "Other" / "Café #1 100%.mp3";
    test::makeAudioFile(one, "flac", {{"TITLE", "One"}, {"ARTIST", "Tone Band"}, {"ALBUM", "First"}, {"TRACKNUMBER", "1"}});
    test::makeAudioFile(cafe, "mp3", {{"TITLE", "Café"}, {"ARTIST", "Someone"}});
    test::makeAudioFile(music / "Tone Band" / "02 Two.mp3", "mp3", {{"TITLE", "Two"}, {"ARTIST", "Tone Band"}});
    test::RhythmboxSession rhythmbox(dir / "session", music);
    rhythmbox.start(rhythmbox::fileUri(cafe));
    // SetEntryProperties names a song by its URI, so the song must be in Rhythmbox's database
    // before the calls below.
    ASSERT_TRUE(test::waitFor([&] { return rhythmbox.entry(rhythmbox::fileUri(one)).has_value(); }, std::chrono::seconds(60)));
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Runs gdbus in the session's environment. A failed ASSERT returns from this lambda only: the
    // test is marked failed but goes on.
    const auto call = [&](std::vector<std::string> args) {
        std::vector<std::string> argv{"gdbus", "call", "--session", "--dest", "org.gnome.Rhythmbox3", "--object-path"};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto [status, out] = test::runProgram(argv, rhythmbox.env());
        ASSERT_EQ(status, 0) << out;
    };
    // The doubled braces are fmt's escape for single ones. The values are GVariant text, where
    // <...> wraps a variant and uint32 fixes its type.
    call({"/org/gnome/Rhythmbox3/RhythmDB", "--method", "org.gnome.Rhythmbox3.RhythmDB.SetEntryProperties",
          rhythmbox::fileUri(one), fmt::format("{{'play-count': <uint32 7>, 'rating': <4.0>, 'last-played': <uint32 {}>}}", now - 60)});
    call({"/org/gnome/Rhythmbox3/PlaylistManager", "--method", "org.gnome.Rhythmbox3.PlaylistManager.CreatePlaylist",
          "Road Trip"});
    call({"/org/gnome/Rhythmbox3/PlaylistManager", "--method", "org.gnome.Rhythmbox3.PlaylistManager.AddToPlaylist",
          "Road Trip", rhythmbox::fileUri(cafe)});
    // The source below reads rhythmdb.xml from disk, so the program has to finish before the read.
    rhythmbox.quit();

    LibraryDatabase db(dir / "library.db");
    const RhythmboxSource source(rhythmbox.dataHome() / "rhythmbox" / "rhythmdb.xml");
    const SourceReadReport report = useSource(db, source);
    EXPECT_EQ(report.added, 3);
    const auto items = itemsByTitle(db);
    ASSERT_EQ(items.size(), 3u);
    const LibraryItem& o = items.at("One");
    EXPECT_EQ(o.location, one);
    EXPECT_EQ(o.artist->name, "Tone Band");
    EXPECT_EQ(o.album.title, "First");
    EXPECT_EQ(o.trackNumber, 1);
    // Rhythmbox's 4.0 stars become 80, twenty to a star.
    EXPECT_EQ(o.rating, 80);
    EXPECT_EQ(o.playCount, 7);
    EXPECT_EQ(o.lastPlayedDate, static_cast<double>(now - 60));
    EXPECT_EQ(items.at("Café").location, cafe);  // the URI's escapes decoded
    EXPECT_EQ(items.at("Café").rating, 0);       // unrated stays unrated
    EXPECT_FALSE(items.at("Café").lastPlayedDate);

    const MusicLibrary library = loadMusicLibrary(db);
    ASSERT_TRUE(playlistNamed(library, "Road Trip"));
    EXPECT_EQ(titles(library, *playlistNamed(library, "Road Trip")), std::vector<std::string>{"Café"});
    // Rhythmbox's own automatic playlists, as it evaluates them.
    ASSERT_TRUE(playlistNamed(library, "My Top Rated"));
    EXPECT_TRUE(playlistNamed(library, "My Top Rated")->isSmart);
    // Only One was given a rating, and only One has a last-played time, a minute before the test's
    // clock reading.
    EXPECT_EQ(titles(library, *playlistNamed(library, "My Top Rated")), std::vector<std::string>{"One"});
    EXPECT_EQ(titles(library, *playlistNamed(library, "Recently Played")), std::vector<std::string>{"One"});
    EXPECT_EQ(titles(library, *playlistNamed(library, "Recently Added")),
              (std::vector<std::string>{"Café", "One", "Two"}));
    EXPECT_FALSE(playlistNamed(library, "Play Queue"));

    // Unchanged files: the same token; a truncated store fails naming it and keeps the songs.
    EXPECT_EQ(source.changeToken(), source.changeToken());
    // Half the file ends before the closing root tag, so it can't parse as whole XML.
    fs::resize_file(source.files().database, fs::file_size(source.files().database) / 2);
    try {
        readSource(db, source);
        // Reached only if readSource didn't throw.
        ADD_FAILURE();
    } catch (const SourceError& e) {
        EXPECT_NE(std::string(e.what()).find(source.files().database.string()), std::string::npos) << e.what();
    }
    EXPECT_EQ(db.itemCount(), 3);
}

TEST(MpdSource, ItsSongsStickersAndPlaylistsReachTheLibrary) {
    TempDir dir;
    test::MpdDaemon mpd(dir / "mpd");
    test::makeAudioFile(mpd.music() / "Tone Band" / "01 One.flac", "flac", {{"TITLE", "One"}, {"ARTIST", "Tone Band"}});
    test::makeAudioFile(mpd.music() / "Café #1 100%.mp3", "mp3", {{"TITLE", "Café"}});
    mpd.start();
    mpd.update();
    // Stickers are set on songs MPD knows, so the update comes first. The rating of 8 is expected
    // as 80 below, ten to a step.
    ASSERT_EQ(mpd.mpc({"sticker", "Tone Band/01 One.flac", "set", "rating", "8"}).first, 0);
    ASSERT_EQ(mpd.mpc({"sticker", "Tone Band/01 One.flac", "set", "playCount", "5"}).first, 0);
    {
        // playlistadd creates the stored playlist if there is none. The song is named relative to
        // the music folder, and quoted because of its spaces.
        mpd::Connection c(mpd::findAddress(environment::process(), mpd.socket().string()));
        c.command("playlistadd \"Mix\" " + mpd::quote("Café #1 100%.mp3"));
    }

    // As the user names it: its socket; its config file is where MPD's clients look.
    fs::create_directories(dir / "home");
    fs::copy_file(mpd.config(), dir / "home" / ".mpdconf");
    const std::string home = (dir / "home").string();
    // Answers HOME alone, so the variables of whoever runs the test play no part. It captures home
    // by reference and hands out its buffer, so home must stay alive and unchanged while the
    // source may call it.
    const GetEnv getenv = [&](const char* name) -> const char* {
        return std::string_view(name) == "HOME" ? home.c_str() : nullptr;
    };
    const MpdSource source(mpd.socket().string(), getenv);
    EXPECT_TRUE(source.present());
    // Taken before the first read, so the later comparison shows that reading the source doesn't
    // itself change the token.
    const std::string token = source.changeToken();
    LibraryDatabase db(dir / "library.db");
    const SourceReadReport report = useSource(db, source);
    EXPECT_EQ(report.added, 2);
    const auto items = itemsByTitle(db);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items.at("One").location, mpd.music() / "Tone Band" / "01 One.flac");
    EXPECT_EQ(items.at("One").rating, 80);
    EXPECT_EQ(items.at("One").playCount, 5);
    EXPECT_EQ(items.at("Café").rating, 0);
    const MusicLibrary library = loadMusicLibrary(db);
    ASSERT_TRUE(playlistNamed(library, "Mix"));
    EXPECT_EQ(titles(library, *playlistNamed(library, "Mix")), std::vector<std::string>{"Café"});
    EXPECT_EQ(source.changeToken(), token);
    // A sticker changes no database update time, but the token.
    ASSERT_EQ(mpd.mpc({"sticker", "Café #1 100%.mp3", "set", "rating", "4"}).first, 0);
    EXPECT_NE(source.changeToken(), token);
    // Only Café's rating differs from what is stored, so One isn't counted as updated.
    EXPECT_EQ(readSource(db, source).updated, 1);
    EXPECT_EQ(itemsByTitle(db).at("Café").rating, 40);

    // An MPD that is gone: a clear error naming it, the songs kept.
    mpd.stop();
    EXPECT_FALSE(source.present());
    EXPECT_THROW(readSource(db, source), SourceError);
    EXPECT_EQ(db.itemCount(), 2);
}

}  // namespace
}  // namespace zorbits

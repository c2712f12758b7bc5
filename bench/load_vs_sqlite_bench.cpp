// loadMusicLibrary over a 100,000-item database (with 200 playlists of 100 entries)
// beside the sqlite3 shell selecting the same rows, both with a warm cache.
#include "library_bench_support.h"
#include "zorbits/library/reader.h"

int main() {
    using namespace zorbits;
    bench::Scratch scratch;
    const auto file = scratch.path() / "library.db";
    {
        LibraryDatabase db(file);
        db.transaction([&] {
            for (std::uint64_t i = 1; i <= 100000; ++i) {
                LibraryItem item;
                item.persistentId = 0x1000000000000000ull + i * 7919;
                item.title = fmt::format("Song number {}", i);
                item.location = fmt::format("/home/user/Music/Artist {:03}/Album {:02}/{:03} Song number {}.{}",
                                            i % 500, i % 20, i % 100, i, i % 50 == 0 ? "ogg" : "mp3");
                item.artist = LibraryItem::Artist{fmt::format("Artist {:03}", i % 500), std::nullopt};
                item.album = {fmt::format("Album {:02}", i % 20), fmt::format("Artist {:03}", i % 500),
                              std::nullopt, std::nullopt, 1, 1, 12, false};
                item.trackNumber = static_cast<std::int64_t>(i % 100);
                item.totalTime = 215000;
                item.genre = "Rock";
                item.year = 1999;
                item.playCount = static_cast<std::int64_t>(i % 13);
                item.addedDate = 1.6e9 + static_cast<double>(i);
                if (i % 3 == 0) item.artwork = ArtworkLocation{ArtworkKind::embedded, *item.location};
                db.putItem(item);
            }
            for (std::uint64_t p = 1; p <= 200; ++p) {
                PlaylistRecord list;
                list.persistentId = 0x2000000000000000ull + p;
                list.name = fmt::format("Playlist {}", p);
                for (std::uint64_t k = 0; k < 100; ++k)
                    list.items.push_back(0x1000000000000000ull + ((p * 100 + k) % 100000 + 1) * 7919);
                db.addPlaylist(list);
            }
        });
    }
    const LibraryDatabase db(file, LibraryDatabase::Mode::readOnly);
    std::size_t sink = loadMusicLibrary(db).tracks.size();  // warm
    const std::string sql =
        "SELECT persistent_id, media_kind, title, location, drm_protected, has_artist, artist_name, "
        "artist_sort_name, album_title, album_artist, album_sort_title, album_sort_artist, disc_number, disc_count, "
        "track_count, compilation, track_number, total_time, artwork_kind, artwork_path, genre, composer, year, "
        "rating, rating_computed, play_count, last_played, added, sort_title, volume_normalization, skip_count, "
        "skipped FROM items ORDER BY id; SELECT id, persistent_id, name, kind, is_primary, "
        "distinguished_kind, visible, parent_id FROM playlists ORDER BY id; SELECT playlist, item FROM "
        "playlist_items ORDER BY playlist, position;";
    const auto [loadMs, sqliteMs] =
        bench::bestOfTurns(7, [&] { sink += loadMusicLibrary(db).tracks.size(); },
                          [&] { bench::run("sqlite3 '" + file.string() + "' '" + sql + "' >/dev/null"); });
    fmt::print("load 100k: {:.1f} ms, sqlite3 shell: {:.1f} ms\n", loadMs, sqliteMs);
    fmt::print("figure load_vs_sqlite: {:.2f} x (goal <= 1.5)\n", loadMs / sqliteMs);
    return sink == 0 ? 1 : 0;
}

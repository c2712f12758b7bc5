// loadMusicLibrary over a 100,000-item database (with 200 playlists of 100 entries)
// beside the sqlite3 shell selecting the same rows, both with a warm cache.
#include "library_bench_support.h"
#include "zorbits/library/reader.h"

int main() {
    using namespace zorbits;
    bench::Scratch scratch;
    const auto file = scratch.path() / "library.db";
    bench::makeItemDatabase(file, 100000, 200);
    // Opened once, outside the timing, so `loadMs` leaves out the cost of opening, while each
    // sqlite3 turn includes its own.
    const LibraryDatabase db(file, LibraryDatabase::Mode::readOnly);
    std::size_t sink = loadMusicLibrary(db).tracks.size();  // warm
    // Passed to the shell inside single quotes, so the text must contain none itself.
    const std::string sql =
        "SELECT persistent_id, media_kind, title, location, drm_protected, has_artist, artist_name, "
        "artist_sort_name, album_title, album_artist, album_sort_title, album_sort_artist, disc_number, disc_count, "
        "track_count, compilation, track_number, total_time, artwork_kind, artwork_path, genre, composer, year, "
        "rating, rating_computed, play_count, last_played, added, sort_title, volume_normalization, skip_count, "
        "skipped FROM items ORDER BY id; SELECT id, persistent_id, name, kind, is_primary, "
        "distinguished_kind, visible, parent_id FROM playlists ORDER BY id; SELECT playlist, item FROM "
        "playlist_items ORDER BY playlist, position;";
    // Seven alternating turns, the fastest of each kept. The sqlite3 side also pays for starting a
    // process and printing rows as text; a nonzero exit throws and ends the benchmark.
    const auto [loadMs, sqliteMs] =
        bench::bestOfTurns(7, [&] { sink += loadMusicLibrary(db).tracks.size(); },
                          [&] { bench::run("sqlite3 '" + file.string() + "' '" + sql + "' >/dev/null"); });
    fmt::print("load 100k: {:.1f} ms, sqlite3 shell: {:.1f} ms\n", loadMs, sqliteMs);
    // Below 1 means our loader is faster: 120 ms against 100 ms prints 1.20.
    fmt::print("figure load_vs_sqlite: {:.2f} x (goal <= 1.5)\n", loadMs / sqliteMs);
    // Using `sink` keeps the loads observable; a missed goal does not change the exit status.
    return sink == 0 ? 1 : 0;
}

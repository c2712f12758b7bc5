// Reading a 50,000-song Strawberry database into a fresh library database (every song
// matched by its file, rated, counted, with 20 playlists), against the sqlite3 shell's one
// SELECT * of its songs. Also shown, not a figure: a read again after 1% of the songs
// were played.
#include "player_bench_support.h"
#include "zorbits/library/sources/source_sync.h"
#include "zorbits/library/sources/strawberry.h"

int main() {
    using namespace zorbits;
    bench::Scratch scratch;
    const auto store = scratch.path() / "strawberry.db";
    bench::makeStrawberryDatabase(store, 50000, 20);
    const StrawberrySource source(SourceKind::strawberry, store);
    std::int64_t sink = 0;
    int turn = 0;
    const auto [readMs, sqliteMs] = bench::bestOfTurns(
        5,
        [&] {
            const auto library = scratch.path() / fmt::format("library-{}.db", turn++);
            LibraryDatabase db(library);
            sink += useSource(db, source).added;
        },
        [&] { bench::run("sqlite3 '" + store.string() + "' 'SELECT * FROM songs' >/dev/null"); });

    // Again, with 500 songs played since.
    LibraryDatabase db(scratch.path() / "again.db");
    useSource(db, source);
    double againMs = 1e300;
    for (int i = 0; i < 5; ++i) {
        bench::run("sqlite3 '" + store.string() + "' 'UPDATE songs SET playcount = playcount + 1 WHERE ROWID % 100 = " +
                   std::to_string(i) + "'");
        againMs = std::min(againMs, bench::timeMs([&] { sink += readSource(db, source).updated; }));
    }
    // What SQLite itself takes to write as many songs into the library's tables: the sqlite3
    // shell copying them with one INSERT ... SELECT into an empty library database.
    double copyMs = 1e300;
    for (int i = 0; i < 3; ++i) {
        const auto target = scratch.path() / fmt::format("copy-{}.db", i);
        { LibraryDatabase empty(target); }
        copyMs = std::min(copyMs, bench::timeMs([&] {
            bench::run("sqlite3 '" + target.string() + "' \"ATTACH '" + store.string() +
                       "' AS s; INSERT INTO items(persistent_id, media_kind, title, location, drm_protected, "
                       "has_artist, artist_name, album_title, album_artist, disc_number, disc_count, track_count, "
                       "compilation, track_number, total_time, genre, composer, year, rating, rating_computed, "
                       "play_count, last_played, added, volume_normalization, skip_count, from_source, "
                       "source_digest) SELECT random(), 1, title, url, 0, 1, artist, album, albumartist, disc, 0, 0, "
                       "compilation, track, length / 1000000, genre, composer, year, max(rating, 0) * 100, 0, "
                       "playcount, lastplayed, ctime, 0, skipcount, 1, random() FROM s.songs\" >/dev/null");
        }));
    }
    fmt::print("read 50k Strawberry songs into the library: {:.1f} ms, again after 500 plays: {:.1f} ms, "
               "sqlite3 SELECT *: {:.1f} ms; the sqlite3 shell copying them into the library's tables: {:.1f} ms\n",
               readMs, againMs, sqliteMs, copyMs);
    fmt::print("figure source_read_vs_sqlite: {:.2f} x (goal <= 1.5)\n", readMs / sqliteMs);
    return sink == 0 ? 1 : 0;
}

// Shared by the players' figures: a Strawberry database of generated songs on the schema
// the real program writes (tests/fixtures/players/strawberry-schema.sql), its songs at
// file:// URLs under one folder, some rated, some played, with a few playlists.
#pragma once

#include "library_bench_support.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace zorbits::bench {

// Builds the URL from the song number alone, and makeStrawberryDatabase derives title, album and
// artist from that number with the same divisions, so tags and URL agree and runs repeat exactly.
// Song 12345 becomes Artist 012, Album 0123 and "45 Song 12345". The function writes schema, songs
// and playlists in that order, since playlist items are selected from the stored songs, and throws
// if the database can't be opened or a song can't be inserted.
inline std::string strawberryUrl(std::int64_t i) {
    return fmt::format("file:///music/Artist%20{:03}/Album%20{:04}/{:02}%20Song%20{}.flac", i / 1000, i / 100, i % 100, i);
}

inline void makeStrawberryDatabase(const std::filesystem::path& file, std::int64_t songs, std::int64_t playlists) {
    std::ifstream in(std::filesystem::path(ZORBITS_SOURCE_DIR) / "tests/fixtures/players/strawberry-schema.sql");
    const std::string schema((std::istreambuf_iterator<char>(in)), {});
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("can't make " + file.native());
    const auto exec = [&](const std::string& sql) {
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("strawberry database: ") + sqlite3_errmsg(db));
    };
    exec(schema);
    // One transaction holds all the inserts, sparing a commit per song.
    exec("BEGIN");
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO songs(title, album, artist, albumartist, track, disc, year, genre, composer, "
                       "length, bitrate, samplerate, source, directory_id, url, filetype, filesize, mtime, ctime, "
                       "playcount, skipcount, lastplayed, art_automatic, rating) "
                       "VALUES(?1, ?2, ?3, ?4, ?5, 1, 2001, 'Rock', 'Someone', 245000000000, 320, 44100, 2, 1, ?6, 3, "
                       "5000000, 1700000000, 1700000000, ?7, ?8, ?9, '(embedded)', ?10)",
                       -1, &s, nullptr);
    for (std::int64_t i = 0; i < songs; ++i) {
        const std::string title = fmt::format("Song {}", i), album = fmt::format("Album {:04}", i / 100),
                          artist = fmt::format("Artist {:03}", i / 1000), url = strawberryUrl(i);
        // SQLITE_TRANSIENT has SQLite copy the text, so the strings may die with the loop pass.
        sqlite3_bind_text(s, 1, title.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 2, album.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 3, artist.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 4, artist.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(s, 5, i % 100 + 1);
        sqlite3_bind_text(s, 6, url.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(s, 7, i % 7);
        sqlite3_bind_int64(s, 8, i % 3);
        // Last played follows the play count: song 8 has one play and 1600000008, song 14 has none
        // and -1.
        sqlite3_bind_int64(s, 9, i % 7 ? 1600000000 + i : -1);
        // Multiples of five stay unrated as -1; the others cycle through 0.2 to 0.8, so song 13
        // gets 0.6.
        if (i % 5) sqlite3_bind_double(s, 10, static_cast<double>(i % 5) / 5.0);
        else sqlite3_bind_int64(s, 10, -1);
        if (sqlite3_step(s) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
        // A stepped statement must be reset before its parameters can be bound again.
        sqlite3_reset(s);
    }
    // An unfinalized statement would make sqlite3_close fail with SQLITE_BUSY.
    sqlite3_finalize(s);
    for (std::int64_t p = 1; p <= playlists; ++p) {
        exec(fmt::format("INSERT INTO playlists(name) VALUES('List {}')", p));
        // The divisor differs per list: list 1 takes ROWIDs divisible by 98, list 2 by 99. With
        // few songs a list falls short of 100: 1,000 songs give list 1 ten.
        exec(fmt::format("INSERT INTO playlist_items(playlist, type, collection_id, url) SELECT {}, 2, ROWID, '' "
                         "FROM songs WHERE ROWID % {} = 0 LIMIT 100",
                         p, 97 + p));
    }
    exec("COMMIT");
    sqlite3_close(db);
}

}  // namespace zorbits::bench

/*
 * Reads the SQLite library of Strawberry or Clementine into a SourceContents that no longer
 * depends on the player. One class serves both: columnsOf gives the names that differ, and read()
 * puts them into its SQL. read() takes the songs first and notes their row ids, then turns
 * playlist items into file paths through those ids or the item's own URL. counts() and read() each
 * open the file for themselves, so the object keeps only the kind and the path between calls.
 */
#include "zorbits/library/sources/strawberry.h"

#include "zorbits/core/error.h"
#include "zorbits/core/utf8.h"
#include "zorbits/library/sources/player_database.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <unordered_map>

namespace zorbits {

namespace {

// Larger values are not a year, a track or a count any player writes.
constexpr std::int64_t kLargest = 1'000'000'000'000;

// The columns the two players name differently.
struct Columns {
    const char* file;
    const char* collectionType;  // playlist_items.type of a collection song
    const char* collectionId;
};

// The strings go into the SQL text as they stand, not as bound values, which is why Clementine's
// type brings its own quotes while Strawberry's is a bare number. A kind other than clementine
// gets Strawberry's names.
Columns columnsOf(SourceKind kind) {
    if (kind == SourceKind::clementine) return {"filename", "'Library'", "library_id"};
    return {"url", "2", "collection_id"};
}

std::optional<std::string> text(const sqlite::Statement& s, int column) { return PlayerDatabase::text(s, column); }

// NULL, negative and oversized values become 0, so a track number of -1 is stored as 0.
std::int64_t count(const sqlite::Statement& s, int column) {
    if (s.isNull(column)) return 0;
    const std::int64_t v = s.integer(column);
    return v < 0 || v > kLargest ? 0 : v;
}

// Here 0 counts as "no date" like -1 does; otherwise a song never played would show a date in
// 1970.
std::optional<double> seconds(const sqlite::Statement& s, int column) {
    if (s.isNull(column)) return std::nullopt;
    const std::int64_t v = s.integer(column);
    if (v <= 0 || v > kLargest) return std::nullopt;
    return static_cast<double>(v);
}

}  // namespace

// Opens nothing, so a source can be made for a file that isn't there; present() answers that.
StrawberrySource::StrawberrySource(SourceKind kind, std::filesystem::path file)
    : kind_(kind), file_(std::move(file)) {}

// Gives the place where the file would be, without looking whether it exists.
std::optional<std::string> StrawberrySource::standardStrawberry(const GetEnv& getenv) {
    return (environment::dataHome(getenv) / "strawberry" / "strawberry" / "strawberry.db").native();
}

std::optional<std::string> StrawberrySource::standardClementine(const GetEnv& getenv) {
    return (environment::configHome(getenv) / "Clementine" / "clementine.db").native();
}

std::unique_ptr<LibrarySource> StrawberrySource::openStrawberry(const std::string& location) {
    return std::make_unique<StrawberrySource>(SourceKind::strawberry, location);
}

std::unique_ptr<LibrarySource> StrawberrySource::openClementine(const std::string& location) {
    return std::make_unique<StrawberrySource>(SourceKind::clementine, location);
}

std::optional<std::int64_t> StrawberrySource::rating(std::optional<double> stored) {
    if (!stored || std::isnan(*stored) || *stored < 0 || *stored > 1) return std::nullopt;
    const auto r = static_cast<std::int64_t>(std::lround(*stored * 100));
    if (r == 0) return std::nullopt;
    return r;
}

// A rating of 80 gives 0.8, and 150 is capped to 1.0. For 1 to 100, rating() turns the result back
// into the same number.
double StrawberrySource::storedRating(std::optional<std::int64_t> rating) {
    if (!rating || *rating <= 0) return -1;
    return static_cast<double>(std::min<std::int64_t>(*rating, 100)) / 100.0;
}

bool StrawberrySource::present() const {
    // Takes the error instead of throwing, so a path that can't be examined counts as not there.
    std::error_code ec;
    return std::filesystem::is_regular_file(file_, ec);
}

// The two parts are joined so that a change in either gives a different string. It has no meaning
// beyond that: refreshSource only tests it for equality.
std::string StrawberrySource::changeToken() const {
    if (!present()) throw SourceError(PlayerDatabase(kind_, file_).storeName() + " isn't there.");
    // The journal's and the log's too: a write in progress or not yet checkpointed.
    return fileToken(file_) + "/" + fileToken(file_.native() + "-wal");
}

SourceCounts StrawberrySource::counts() const {
    PlayerDatabase db(kind_, file_);
    SourceCounts out;
    db.guard([&] {
        // IS NOT 1 also keeps rows where the column is NULL, which <> 1 would leave out. Songs
        // that are no local file are counted too, though read() skips them, so this number can be
        // higher than that of the songs read.
        sqlite::Statement songs(db.handle(), db.file(), "SELECT count(*) FROM songs WHERE unavailable IS NOT 1");
        if (songs.step()) out.songs = songs.integer(0);
        sqlite::Statement lists(db.handle(), db.file(), "SELECT count(*) FROM playlists");
        if (lists.step()) out.playlists = lists.integer(0);
    });
    return out;
}

SourceContents StrawberrySource::read(std::stop_token stop) const {
    PlayerDatabase db(kind_, file_);
    // Asked first, so that some other SQLite file gets a clear message and not an SQL error about
    // a missing table.
    if (!db.hasTable("songs") || !db.hasTable("playlists") || !db.hasTable("playlist_items"))
        throw SourceError(fmt::format("{} isn't a {} library (it has no songs and playlists).", db.storeName(),
                                      playerName(kind_)));
    const Columns c = columnsOf(kind_);
    SourceContents out;
    std::unordered_map<std::int64_t, std::size_t> byRow;  // songs' row ids -> index in out.songs
    // The callback below reads columns by number in this order, from 0 for ROWID and 1 for the
    // file to 18 for art_automatic and 19 for art_manual; a column put in between shifts the rest.
    // Starting each slice after a row id, rather than at an offset, means that rows added or
    // deleted between slices don't make it skip or repeat others.
    const std::string songsSql = fmt::format(
        "SELECT ROWID, {}, title, artist, albumartist, album, genre, composer, year, track, disc, "
        "compilation, length, rating, playcount, skipcount, lastplayed, ctime, art_automatic, art_manual "
        "FROM songs WHERE ROWID > ?1 AND unavailable IS NOT 1 ORDER BY ROWID LIMIT ?2",
        c.file);
    db.guard([&] {
        db.forEachRow(
            songsSql,
            [&](const sqlite::Statement& s) {
                const std::string_view url = s.textView(1);
                std::optional<std::filesystem::path> file = songPath(url);
                // The song gets no entry in byRow either, so playlist items that point to its row
                // find nothing and are left out.
                if (!file) {
                    out.problems.push_back(fmt::format("a song that is no local file: {}", url));
                    return;
                }
                SourceSong song;
                song.file = std::move(*file);
                song.title = text(s, 2).value_or("");
                song.artist = text(s, 3);
                song.albumArtist = text(s, 4);
                song.album = text(s, 5);
                song.genre = text(s, 6).value_or("");
                song.composer = text(s, 7).value_or("");
                song.year = count(s, 8);
                song.trackNumber = count(s, 9);
                song.discNumber = count(s, 10);
                // Only an exact 1 counts; NULL and other numbers mean no compilation.
                song.compilation = !s.isNull(11) && s.integer(11) == 1;
                song.durationMs = count(s, 12) / 1'000'000;
                song.rating = rating(s.optionalReal(13));
                song.playCount = count(s, 14);
                song.skipCount = count(s, 15);
                song.lastPlayed = seconds(s, 16);
                song.added = seconds(s, 17);
                // "(embedded)" or an image file, the user's own choice first.
                for (std::string_view art : {s.textView(19), s.textView(18)}) {
                    if (art == "(embedded)") {
                        song.embeddedArt = true;
                        break;
                    }
                    // An entry that gives no local file passes the turn to the next one, so
                    // art_automatic is used when art_manual can't be.
                    if (std::optional<std::filesystem::path> image = songPath(art)) {
                        song.coverFile = std::move(*image);
                        break;
                    }
                }
                // Noted before the push_back, while the size is still the index the song is about
                // to get.
                byRow.emplace(s.integer(0), out.songs.size());
                out.songs.push_back(std::move(song));
            },
            stop);

        // Playlists, each with its items in order; a song of the collection by its row.
        const std::string itemsSql = fmt::format(
            "SELECT i.type = {0}, i.{1}, i.url FROM playlist_items AS i WHERE i.playlist = ?1 ORDER BY i.ROWID",
            c.collectionType, c.collectionId);
        // The row id settles equal ui_order values, so the order is the same at each read.
        sqlite::Statement lists(db.handle(), db.file(),
                                "SELECT ROWID, name, dynamic_playlist_type IS NOT NULL, special_type FROM playlists "
                                "ORDER BY ui_order, ROWID");
        sqlite::Statement items(db.handle(), db.file(), itemsSql);
        while (lists.step()) {
            if (stop.stop_requested()) throw Cancelled();
            SourcePlaylist p;
            const std::int64_t row = lists.integer(0);
            // The row id as the key lets store() recognise a playlist that was renamed.
            p.key = std::to_string(row);
            p.name = text(lists, 1).value_or("");
            p.smart = lists.boolean(2);
            items.bind(1, row);
            while (items.step()) {
                if (items.boolean(0)) {
                    // A row that isn't in byRow, such as that of an unavailable song, is left out
                    // without a problem entry.
                    if (auto it = byRow.find(items.integer(1)); it != byRow.end())
                        p.songs.push_back(out.songs[it->second].file);
                } else if (std::optional<std::filesystem::path> file = songPath(items.textView(2))) {
                    p.songs.push_back(std::move(*file));
                }
            }
            // The statement is prepared once and used for each playlist; SQLite refuses to bind a
            // new value until it has been reset.
            items.reset();
            out.playlists.push_back(std::move(p));
        }
    });
    return out;
}

}  // namespace zorbits

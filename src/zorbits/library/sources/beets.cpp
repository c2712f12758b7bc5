/*
 * Reads songs and listening statistics out of a beets library. The path in file_ is the object's
 * only state: present() and changeToken() go by the file system, while counts() and read() open
 * their own PlayerDatabase for each call. read() makes two passes in a fixed order: the first
 * builds the songs and remembers where each item id landed, the second uses that map to add
 * ratings and play counts. Values that can't be used are dropped one at a time, so a bad number
 * costs a field and not the song.
 */
#include "zorbits/library/sources/beets.h"

#include "zorbits/core/error.h"
#include "zorbits/core/utf8.h"
#include "zorbits/library/sources/player_database.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <unordered_map>

namespace zorbits {

namespace {

// Numbers at or beyond this are refused before a cast, since turning a double that doesn't fit
// into int64 is undefined behaviour. It leaves room for seconds times 1000: 1e15 still fits.
constexpr double kLargest = 1e12;

std::optional<std::string> text(const sqlite::Statement& s, int column) { return PlayerDatabase::text(s, column); }

// Goes through a double, so a column holding 1999.0 gives 1999. Null, negative, non-finite and too
// large values all become 0, which therefore means "not known" to read().
std::int64_t whole(const sqlite::Statement& s, int column) {
    if (s.isNull(column)) return 0;
    const double v = s.real(column);
    return std::isfinite(v) && v > 0 && v < kLargest ? static_cast<std::int64_t>(v) : 0;
}

// A carriage return is dropped only at the end, where a config file with CRLF line ends leaves one
// after getline.
std::string trimmed(std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r')) t.remove_suffix(1);
    return std::string(t);
}

}  // namespace

std::optional<double> BeetsSource::number(std::string_view t) {
    // strtod needs a terminated string, which a view doesn't promise; the copy gives it one.
    const std::string s = trimmed(t);
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    // The whole text must be consumed, so "3 stars" is no number. strtod also accepts "nan" and
    // "inf" and overflows to infinity, hence the finite check.
    if (end != s.c_str() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Gives a path whether or not a file exists there. Without a readable config.yaml the loop doesn't
// run and the default stands.
std::optional<std::string> BeetsSource::standardLocation(const GetEnv& getenv) {
    const std::filesystem::path config = environment::nonEmpty(getenv, "BEETSDIR")
                                             .value_or((environment::configHome(getenv) / "beets").native());
    std::filesystem::path library = config / "library.db";
    std::ifstream in(config / "config.yaml");
    std::string line;
    while (std::getline(in, line)) {
        // Only the top-level key: `library: ~/music.db`, quoted or not, a comment after it.
        if (line.rfind("library:", 0) != 0) continue;
        std::string value = trimmed(std::string_view(line).substr(8));
        if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
            // Inside quotes a # belongs to the name. A quote that is never closed gives an empty
            // value, and so the default library.
            const auto close = value.find(value.front(), 1);
            value = close == std::string::npos ? std::string() : value.substr(1, close - 1);
        } else if (const auto hash = value.find(" #"); hash != std::string::npos) {
            value = trimmed(std::string_view(value).substr(0, hash));
        }
        if (value.empty()) break;
        // "~/music.db" loses two characters, not one: joining "/music.db" to the home folder would
        // replace it, as an absolute right-hand path does.
        if (value == "~" || value.rfind("~/", 0) == 0)
            library = environment::homeFolder(getenv) / value.substr(value.size() > 1 ? 2 : 1);
        else if (value.front() == '/')
            library = value;
        else
            library = config / value;
        break;
    }
    return library.lexically_normal().native();
}

std::unique_ptr<LibrarySource> BeetsSource::open(const std::string& location) {
    return std::make_unique<BeetsSource>(location);
}

bool BeetsSource::present() const {
    std::error_code ec;
    // The error_code form doesn't throw; a path that can't be examined counts as absent.
    return std::filesystem::is_regular_file(file_, ec);
}

std::string BeetsSource::changeToken() const {
    if (!present()) throw SourceError(PlayerDatabase(SourceKind::beets, file_).storeName() + " isn't there.");
    // In SQLite's write-ahead mode a commit can sit in the -wal file while the main file stays
    // unchanged, so both go into the token.
    return fileToken(file_) + "/" + fileToken(file_.native() + "-wal");
}

SourceCounts BeetsSource::counts() const {
    PlayerDatabase db(SourceKind::beets, file_);
    SourceCounts out;
    db.guard([&] {
        // Counts every row, including those read() turns away for having no local path, so this
        // can exceed the number of songs read.
        sqlite::Statement s(db.handle(), db.file(), "SELECT count(*) FROM items");
        if (s.step()) out.songs = s.integer(0);
    });
    return out;
}

SourceContents BeetsSource::read(std::stop_token stop) const {
    PlayerDatabase db(SourceKind::beets, file_);
    if (!db.hasTable("items") || !db.hasTable("item_attributes"))
        throw SourceError(fmt::format("{} isn't a beets library (it has no items).", db.storeName()));
    SourceContents out;
    std::unordered_map<std::int64_t, std::size_t> byId;
    db.guard([&] {
        // Shaped for reading in pages: ?1 is the id to continue after and ?2 the most rows to
        // return, which works only with the ORDER BY. The cast gives a path stored as a blob as
        // text, with its bytes unchanged. The column numbers below follow this SELECT list.
        db.forEachRow(
            "SELECT id, CAST(path AS TEXT), title, artist, albumartist, album, artist_sort, albumartist_sort, genre, "
            "composer, year, track, disc, comp, length, added FROM items WHERE id > ?1 ORDER BY id LIMIT ?2",
            [&](const sqlite::Statement& s) {
                const std::string_view path = s.textView(1);
                std::optional<std::filesystem::path> file = songPath(path);
                if (!file) {
                    out.problems.push_back(fmt::format("a song that is no local file: {}", path));
                    return;
                }
                SourceSong song;
                song.file = std::move(*file);
                song.title = text(s, 2).value_or("");
                song.artist = text(s, 3);
                song.albumArtist = text(s, 4);
                song.album = text(s, 5);
                song.sortArtist = text(s, 6);
                song.sortAlbumArtist = text(s, 7);
                song.genre = text(s, 8).value_or("");
                song.composer = text(s, 9).value_or("");
                song.year = whole(s, 10);
                song.trackNumber = whole(s, 11);
                song.discNumber = whole(s, 12);
                song.compilation = whole(s, 13) == 1;
                if (!s.isNull(14)) {
                    const double seconds = s.real(14);
                    if (std::isfinite(seconds) && seconds > 0 && seconds < kLargest)
                        song.durationMs = static_cast<std::int64_t>(seconds * 1000);
                }
                // A missing or unusable date comes back as 0 and leaves the field unset.
                if (const std::int64_t added = whole(s, 15)) song.added = static_cast<double>(added);
                // Must run before the push_back, while size() is still the index the song will
                // get. An index stays valid when the vector grows; a pointer would not.
                byId.emplace(s.integer(0), out.songs.size());
                out.songs.push_back(std::move(song));
            },
            stop);
        sqlite::Statement a(db.handle(), db.file(),
                            "SELECT entity_id, key, value FROM item_attributes "
                            "WHERE key IN ('rating', 'play_count', 'skip_count', 'last_played')");
        while (a.step()) {
            const auto it = byId.find(a.integer(0));
            // Attributes of songs skipped in the first pass, or of items that no longer exist,
            // have no entry here.
            if (it == byId.end()) continue;
            SourceSong& song = out.songs[it->second];
            const std::string_view key = a.textView(1);
            const std::optional<double> v = number(a.textView(2));
            if (!v || *v < 0 || *v > kLargest) continue;
            if (key == "rating") {
                if (*v <= 1) {
                    // Rounded, not cut: 0.29 * 100 is slightly below 29 as a double and would
                    // become 28. Anything that rounds to 0, such as 0.004, leaves the song
                    // unrated, and values above 1 are ignored.
                    const auto r = static_cast<std::int64_t>(std::lround(*v * 100));
                    if (r > 0) song.rating = r;
                }
            } else if (key == "play_count") {
                song.playCount = static_cast<std::int64_t>(*v);
            } else if (key == "skip_count") {
                song.skipCount = static_cast<std::int64_t>(*v);
            } else if (*v > 0) {
                // The query lets through four keys, so what reaches this branch is last_played;
                // fractions of a second are dropped.
                song.lastPlayed = std::floor(*v);
            }
        }
    });
    return out;
}

}  // namespace zorbits

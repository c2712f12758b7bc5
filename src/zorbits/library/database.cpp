#include "zorbits/library/database.h"

#include "zorbits/core/bytes.h"
#include "zorbits/core/private_files.h"
#include "zorbits/core/utf8.h"
#include "zorbits/library/database_impl.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <system_error>

namespace zorbits {

namespace {

// Version 2 added the statistics cursors: per phone, the highest event id whose plays
// the write-back has put into this file, written in the write-back's own transaction.
// Version 6 keeps with each cursor the key of the phone's install it counts the events of
// (its TLS key's fingerprint): a reinstalled app, with a new key, numbers its events
// afresh. A cursor without a key is of an earlier version and counts for any key.
#define ZORBITS_STATS_CURSORS_TABLE \
    "CREATE TABLE stats_cursors(phone_id TEXT PRIMARY KEY, written_through INTEGER NOT NULL, phone_key TEXT) " \
    "WITHOUT ROWID;\n"
#define ZORBITS_STATS_CURSORS_V2_TABLE \
    "CREATE TABLE stats_cursors(phone_id TEXT PRIMARY KEY, written_through INTEGER NOT NULL) WITHOUT ROWID;\n"

// Version 3 added the files of each music folder the scanner could not read, and why; a
// scan puts a folder's rows back as it finds them. It also mended the texts earlier
// versions took from file names without reading them as UTF-8 (mendTexts).
#define ZORBITS_UNREADABLE_FILES_TABLE \
    "CREATE TABLE unreadable_files(path TEXT PRIMARY KEY, root INTEGER NOT NULL REFERENCES roots(id) " \
    "ON DELETE CASCADE, reason TEXT NOT NULL) WITHOUT ROWID;\n"

// Version 4 keeps the size and modification time (nanoseconds) of each unreadable audio
// file, so that a rescan does not read one again while they stay as they were; NULL for
// the other rows (a file that could not be measured, a playlist).
#define ZORBITS_UNREADABLE_FILE_TIMES \
    "ALTER TABLE unreadable_files ADD COLUMN file_size INTEGER;\n" \
    "ALTER TABLE unreadable_files ADD COLUMN file_mtime INTEGER;\n"

// Version 5 added the player whose own library feeds this one (one at most), with the
// change token of its store as last read, and on items and playlists the mark of what it
// lists: `from_source` (a song a music folder holds too keeps its folder's `root`), and
// for items a digest of the player's values, so that a read of an unchanged song writes
// nothing. A source playlist keeps the player's own key in `source_path`.
#define ZORBITS_LIBRARY_SOURCE_TABLES \
    "CREATE TABLE library_source(id INTEGER PRIMARY KEY CHECK (id = 1), kind TEXT NOT NULL, " \
    "location TEXT NOT NULL, token TEXT);\n" \
    "ALTER TABLE items ADD COLUMN from_source INTEGER NOT NULL DEFAULT 0;\n" \
    "ALTER TABLE items ADD COLUMN source_digest INTEGER;\n" \
    "ALTER TABLE playlists ADD COLUMN from_source INTEGER NOT NULL DEFAULT 0;\n"

// Version 1 of the file. Items and playlists keep the library order in their row ids, so
// reading in order is reading the table front to back, and new rows go to the end.
// `root`, `file_size` and `file_mtime` (nanoseconds) belong to the scanner: NULL for what
// the Library.xml import brought. A removed music folder takes its items and playlists
// with it (a rare walk over the table, so items carry no index on root that every scanned
// item would pay for); a removed item leaves every playlist.
constexpr const char* kSchema = R"sql(
CREATE TABLE roots(
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE
);
CREATE TABLE items(
  id INTEGER PRIMARY KEY,
  persistent_id INTEGER NOT NULL UNIQUE,
  media_kind INTEGER NOT NULL,
  title TEXT NOT NULL,
  location TEXT UNIQUE,
  drm_protected INTEGER NOT NULL,
  has_artist INTEGER NOT NULL,
  artist_name TEXT,
  artist_sort_name TEXT,
  album_title TEXT,
  album_artist TEXT,
  album_sort_title TEXT,
  album_sort_artist TEXT,
  disc_number INTEGER NOT NULL,
  disc_count INTEGER NOT NULL,
  track_count INTEGER NOT NULL,
  compilation INTEGER NOT NULL,
  track_number INTEGER NOT NULL,
  total_time INTEGER NOT NULL,
  artwork_kind INTEGER,
  artwork_path TEXT,
  genre TEXT NOT NULL,
  composer TEXT NOT NULL,
  year INTEGER NOT NULL,
  rating INTEGER NOT NULL,
  rating_computed INTEGER NOT NULL,
  play_count INTEGER NOT NULL,
  last_played REAL,
  added REAL,
  sort_title TEXT,
  volume_normalization INTEGER NOT NULL,
  skip_count INTEGER NOT NULL,
  skipped REAL,
  root INTEGER REFERENCES roots(id) ON DELETE CASCADE,
  file_size INTEGER,
  file_mtime INTEGER
);
CREATE TABLE playlists(
  id INTEGER PRIMARY KEY,
  persistent_id INTEGER NOT NULL,
  name TEXT NOT NULL,
  kind INTEGER NOT NULL,
  is_primary INTEGER NOT NULL,
  distinguished_kind INTEGER NOT NULL,
  visible INTEGER NOT NULL,
  parent_id INTEGER,
  root INTEGER REFERENCES roots(id) ON DELETE CASCADE,
  source_path TEXT
);
CREATE INDEX playlists_root ON playlists(root);
CREATE INDEX playlists_persistent_id ON playlists(persistent_id);
CREATE TABLE playlist_items(
  playlist INTEGER NOT NULL REFERENCES playlists(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  item INTEGER NOT NULL REFERENCES items(persistent_id) ON DELETE CASCADE,
  PRIMARY KEY(playlist, position)
) WITHOUT ROWID;
CREATE INDEX playlist_items_item ON playlist_items(item);
)sql" ZORBITS_STATS_CURSORS_TABLE ZORBITS_UNREADABLE_FILES_TABLE ZORBITS_UNREADABLE_FILE_TIMES;

// Lexically normal, without a trailing separator, so one folder has one spelling.
std::filesystem::path normalFolder(const std::filesystem::path& folder) {
    std::filesystem::path p = folder.lexically_normal();
    if (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
    return p;
}

std::int64_t pragmaInteger(LibraryDatabase::Impl& impl, const char* sql) {
    sqlite::Statement s(impl.db, impl.file, sql);
    return s.step() ? s.integer(0) : 0;
}

bool hasTable(LibraryDatabase::Impl& d, std::string_view name) {
    sqlite::Use table(d.statement("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = ?1"));
    table->bind(1, name);
    return table->step() && table->integer(0) > 0;
}

bool cursorsHaveKeys(LibraryDatabase::Impl& d) {
    sqlite::Statement s(d.db, d.file, "SELECT count(*) FROM pragma_table_info('stats_cursors') WHERE name = 'phone_key'");
    return s.step() && s.integer(0) > 0;
}

// One step of making or upgrading the schema, under the write lock, landing whole.
void setUp(LibraryDatabase::Impl& d, const std::function<void()>& step) {
    sqlite::exec(d.db, d.file, "BEGIN IMMEDIATE");
    try {
        step();
        sqlite::exec(d.db, d.file, "COMMIT");
    } catch (...) {
        sqlite3_exec(d.db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// The item and playlist texts that came from outside. Before version 3 a file's name went
// into them as its bytes, which are not always UTF-8.
constexpr const char* kItemTextColumns[] = {"title",        "artist_name",      "artist_sort_name",
                                             "album_title",  "album_artist",     "album_sort_title",
                                             "album_sort_artist", "genre",       "composer",
                                             "sort_title"};

// A text that is not UTF-8 is read as the scanner now reads such a file name.
void mend(std::string& text) {
    if (!isValidUtf8(text)) text = fileNameText(text);
}
void mend(std::optional<std::string>& text) {
    if (text) mend(*text);
}

void mendTexts(LibraryItem& item) {
    mend(item.title);
    if (item.artist) {
        mend(item.artist->name);
        mend(item.artist->sortName);
    }
    mend(item.album.title);
    mend(item.album.albumArtist);
    mend(item.album.sortTitle);
    mend(item.album.sortAlbumArtist);
    mend(item.genre);
    mend(item.composer);
    mend(item.sortTitle);
}

// zorbits_mended(x): x, or for a text that is not UTF-8 its mended form.
void mendedFunction(sqlite3_context* context, int, sqlite3_value** values) {
    sqlite3_value* value = values[0];
    if (sqlite3_value_type(value) == SQLITE_TEXT) {
        const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(value));
        const std::string_view text(data ? data : "", static_cast<std::size_t>(sqlite3_value_bytes(value)));
        if (!isValidUtf8(text)) {
            const std::string mended = fileNameText(text);
            sqlite3_result_text64(context, mended.data(), mended.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            return;
        }
    }
    sqlite3_result_value(context, value);
}

// Rewrites the rows holding a text that is not UTF-8, and only those.
void mendStoredTexts(LibraryDatabase::Impl& d) {
    constexpr const char* kName = "zorbits_mended";
    constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY;
    int rc = sqlite3_create_function_v2(d.db, kName, 1, kFlags, nullptr, mendedFunction, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) sqlite::fail(d.db, d.file, rc);
    std::string set, where;
    for (const char* column : kItemTextColumns) {
        if (!set.empty()) {
            set += ", ";
            where += " OR ";
        }
        set += fmt::format("{0} = {1}({0})", column, kName);
        where += fmt::format("{0} IS NOT {1}({0})", column, kName);
    }
    const std::string items = fmt::format("UPDATE items SET {} WHERE {}", set, where);
    const std::string playlists = fmt::format("UPDATE playlists SET name = {0}(name) WHERE name IS NOT {0}(name)", kName);
    sqlite::exec(d.db, d.file, items.c_str());
    sqlite::exec(d.db, d.file, playlists.c_str());
    sqlite3_create_function_v2(d.db, kName, 1, kFlags, nullptr, nullptr, nullptr, nullptr, nullptr);
}

[[noreturn]] void foreign(const std::filesystem::path& file) {
    throw LibraryDatabaseError("The file at " + pathText(file) + " is not a Zorbits music library database.");
}

// The item must outlive the statement's execution: its texts are not copied.
void bindItem(sqlite::Statement& s, const LibraryItem& item) {
    s.bind(1, item.persistentId);
    s.bind(2, static_cast<std::int64_t>(item.mediaKind));
    s.bindStatic(3, item.title);
    if (item.location) s.bindStatic(4, item.location->native());
    s.bind(5, item.drmProtected);
    s.bind(6, item.artist.has_value());
    if (item.artist) {
        s.bindStatic(7, item.artist->name);
        s.bindStatic(8, item.artist->sortName);
    }
    s.bindStatic(9, item.album.title);
    s.bindStatic(10, item.album.albumArtist);
    s.bindStatic(11, item.album.sortTitle);
    s.bindStatic(12, item.album.sortAlbumArtist);
    s.bind(13, item.album.discNumber);
    s.bind(14, item.album.discCount);
    s.bind(15, item.album.trackCount);
    s.bind(16, item.album.compilation);
    s.bind(17, item.trackNumber);
    s.bind(18, item.totalTime);
    if (item.artwork) {
        s.bind(19, static_cast<std::int64_t>(item.artwork->kind));
        s.bindStatic(20, item.artwork->path.native());
    }
    s.bindStatic(21, item.genre);
    s.bindStatic(22, item.composer);
    s.bind(23, item.year);
    s.bind(24, item.rating);
    s.bind(25, item.ratingComputed);
    s.bind(26, item.playCount);
    s.bind(27, item.lastPlayedDate);
    s.bind(28, item.addedDate);
    s.bindStatic(29, item.sortTitle);
    s.bind(30, item.volumeNormalizationEnergy);
    s.bind(31, item.skipCount);
    s.bind(32, item.skipDate);
}

}  // namespace

LibraryItem readItem(const sqlite::Statement& r, int c) {
    LibraryItem item;
    item.persistentId = r.unsignedInteger(c + 0);
    item.mediaKind = static_cast<MediaKind>(r.integer(c + 1));
    item.title = r.text(c + 2);
    if (!r.isNull(c + 3)) item.location = std::filesystem::path(r.text(c + 3));
    item.drmProtected = r.boolean(c + 4);
    if (r.boolean(c + 5)) item.artist = LibraryItem::Artist{r.optionalText(c + 6), r.optionalText(c + 7)};
    item.album.title = r.optionalText(c + 8);
    item.album.albumArtist = r.optionalText(c + 9);
    item.album.sortTitle = r.optionalText(c + 10);
    item.album.sortAlbumArtist = r.optionalText(c + 11);
    item.album.discNumber = r.integer(c + 12);
    item.album.discCount = r.integer(c + 13);
    item.album.trackCount = r.integer(c + 14);
    item.album.compilation = r.boolean(c + 15);
    item.trackNumber = r.integer(c + 16);
    item.totalTime = r.integer(c + 17);
    if (!r.isNull(c + 18))
        item.artwork = ArtworkLocation{static_cast<ArtworkKind>(r.integer(c + 18)), r.text(c + 19)};
    item.genre = r.text(c + 20);
    item.composer = r.text(c + 21);
    item.year = r.integer(c + 22);
    item.rating = r.integer(c + 23);
    item.ratingComputed = r.boolean(c + 24);
    item.playCount = r.integer(c + 25);
    item.lastPlayedDate = r.optionalReal(c + 26);
    item.addedDate = r.optionalReal(c + 27);
    item.sortTitle = r.optionalText(c + 28);
    item.volumeNormalizationEnergy = r.integer(c + 29);
    item.skipCount = r.integer(c + 30);
    item.skipDate = r.optionalReal(c + 31);
    return item;
}

LibraryDatabase::Impl::~Impl() {
    statements.clear();
    if (db) sqlite3_close_v2(db);
}

sqlite::Statement& LibraryDatabase::Impl::statement(std::string_view sql) {
    auto it = statements.find(sql);
    if (it == statements.end())
        it = statements.emplace(std::string(sql), std::make_unique<sqlite::Statement>(db, file, sql)).first;
    return *it->second;
}

namespace {

constexpr const char* kInsertItem =
    "INSERT INTO items(persistent_id, media_kind, title, location, drm_protected, has_artist, artist_name, "
    "artist_sort_name, album_title, album_artist, album_sort_title, album_sort_artist, disc_number, "
    "disc_count, track_count, compilation, track_number, total_time, artwork_kind, artwork_path, genre, "
    "composer, year, rating, rating_computed, play_count, last_played, added, sort_title, "
    "volume_normalization, skip_count, skipped, root, file_size, file_mtime) "
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, "
    "?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32, ?33, ?34, ?35) "
    "ON CONFLICT(persistent_id) DO UPDATE SET ";
// What a file's tags give.
constexpr const char* kSetDescription =
    "media_kind = excluded.media_kind, title = excluded.title, "
    "location = excluded.location, drm_protected = excluded.drm_protected, has_artist = excluded.has_artist, "
    "artist_name = excluded.artist_name, artist_sort_name = excluded.artist_sort_name, "
    "album_title = excluded.album_title, album_artist = excluded.album_artist, "
    "album_sort_title = excluded.album_sort_title, album_sort_artist = excluded.album_sort_artist, "
    "disc_number = excluded.disc_number, disc_count = excluded.disc_count, "
    "track_count = excluded.track_count, compilation = excluded.compilation, "
    "track_number = excluded.track_number, total_time = excluded.total_time, "
    "artwork_kind = excluded.artwork_kind, artwork_path = excluded.artwork_path, genre = excluded.genre, "
    "composer = excluded.composer, year = excluded.year, sort_title = excluded.sort_title, "
    "volume_normalization = excluded.volume_normalization, root = excluded.root, "
    "file_size = excluded.file_size, file_mtime = excluded.file_mtime";
// What the library itself records about an item.
constexpr const char* kSetHistory =
    ", rating = excluded.rating, rating_computed = excluded.rating_computed, play_count = excluded.play_count, "
    "last_played = excluded.last_played, added = excluded.added, skip_count = excluded.skip_count, "
    "skipped = excluded.skipped";

}  // namespace

void LibraryDatabase::Impl::putItem(const LibraryItem& item, std::optional<std::int64_t> root,
                                    std::optional<std::int64_t> size, std::optional<std::int64_t> mtime,
                                    bool keepHistory) {
    // The scanner has every item filed under its folder in hand already (keepHistory).
    if (item.location && !keepHistory) {
        sqlite::Use other(statement("DELETE FROM items WHERE location = ?1 AND persistent_id <> ?2"));
        other->bind(1, *item.location);
        other->bind(2, item.persistentId);
        other->run();
    }
    // An item that exists keeps its place in the library order and its playlist entries.
    static const std::string replaceAll = std::string(kInsertItem) + kSetDescription + kSetHistory;
    static const std::string replaceDescription = std::string(kInsertItem) + kSetDescription;
    sqlite::Use s(statement(keepHistory ? replaceDescription : replaceAll));
    bindItem(*s, item);
    s->bind(33, root);
    s->bind(34, size);
    s->bind(35, mtime);
    s->run();
}

void LibraryDatabase::Impl::putSourceItem(const LibraryItem& item, std::uint64_t digest, bool historyOnly) {
    if (historyOnly) {
        sqlite::Use s(statement(
            "UPDATE items SET rating = ?2, rating_computed = ?3, play_count = ?4, last_played = ?5, skip_count = ?6, "
            "from_source = 1, source_digest = ?7 WHERE persistent_id = ?1"));
        s->bind(1, item.persistentId);
        s->bind(2, item.rating);
        s->bind(3, item.ratingComputed);
        s->bind(4, item.playCount);
        s->bind(5, item.lastPlayedDate);
        s->bind(6, item.skipCount);
        s->bind(7, digest);
        s->run();
        return;
    }
    static const std::string sql =
        "INSERT INTO items(persistent_id, media_kind, title, location, drm_protected, has_artist, artist_name, "
        "artist_sort_name, album_title, album_artist, album_sort_title, album_sort_artist, disc_number, "
        "disc_count, track_count, compilation, track_number, total_time, artwork_kind, artwork_path, genre, "
        "composer, year, rating, rating_computed, play_count, last_played, added, sort_title, "
        "volume_normalization, skip_count, skipped, from_source, source_digest) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, "
        "?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32, 1, ?33) "
        "ON CONFLICT(persistent_id) DO UPDATE SET " +
        std::string(kSetDescription) +
        ", rating = excluded.rating, rating_computed = excluded.rating_computed, play_count = excluded.play_count, "
        "last_played = excluded.last_played, added = excluded.added, skip_count = excluded.skip_count, "
        "from_source = 1, source_digest = excluded.source_digest";
    sqlite::Use s(statement(sql));
    bindItem(*s, item);
    s->bind(33, digest);
    s->run();
}

std::int64_t LibraryDatabase::Impl::addPlaylist(const PlaylistRecord& p, std::optional<std::int64_t> root,
                                                const std::optional<std::string>& sourcePath) {
    sqlite::Use s(statement(
        "INSERT INTO playlists(persistent_id, name, kind, is_primary, distinguished_kind, visible, parent_id, "
        "root, source_path) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)"));
    s->bind(1, p.persistentId);
    s->bind(2, p.name);
    s->bind(3, static_cast<std::int64_t>(p.kind));
    s->bind(4, p.primary);
    s->bind(5, p.distinguishedKind);
    s->bind(6, p.visible);
    s->bind(7, p.parentId);
    s->bind(8, root);
    s->bind(9, sourcePath);
    s->run();
    const std::int64_t rowId = sqlite3_last_insert_rowid(db);
    replacePlaylistItems(rowId, p.items);
    return rowId;
}

void LibraryDatabase::Impl::replacePlaylistItems(std::int64_t rowId, const std::vector<std::uint64_t>& items) {
    {
        // A rescan mostly finds a playlist as it was: then nothing is written.
        std::vector<std::uint64_t> current;
        sqlite::Use s(statement("SELECT item FROM playlist_items WHERE playlist = ?1 ORDER BY position"));
        s->bind(1, rowId);
        while (s->step()) current.push_back(s->unsignedInteger(0));
        if (current == items) return;
    }
    {
        sqlite::Use clear(statement("DELETE FROM playlist_items WHERE playlist = ?1"));
        clear->bind(1, rowId);
        clear->run();
    }
    // Entries for items the database does not hold are left out.
    sqlite::Use add(statement(
        "INSERT INTO playlist_items(playlist, position, item) SELECT ?1, ?2, ?3 "
        "WHERE EXISTS (SELECT 1 FROM items WHERE persistent_id = ?3)"));
    std::int64_t position = 0;
    for (std::uint64_t item : items) {
        add->bind(1, rowId);
        add->bind(2, position++);
        add->bind(3, item);
        add->run();
        add->reset();
    }
}

std::optional<std::int64_t> LibraryDatabase::Impl::rootId(const std::filesystem::path& folder) {
    sqlite::Use s(statement("SELECT id FROM roots WHERE path = ?1"));
    s->bind(1, normalFolder(folder));
    if (!s->step()) return std::nullopt;
    return s->integer(0);
}

std::filesystem::path LibraryDatabase::standardPath() { return standardPath(environment::process()); }

namespace {

// The file holds the user's listening history: it, its -wal and -shm (which SQLite makes
// with the file's own permissions) and the folders made for it are the user's alone, and
// so is the standard folder, which holds nothing else of anyone's.
void makePrivate(const std::filesystem::path& path) {
    if (path.has_parent_path()) {
        try {
            private_files::makeFolders(path.parent_path());
        } catch (const std::system_error& e) {
            throw LibraryDatabaseError("Couldn't create the folder of the music library database at " +
                                       pathText(path) + ": " + e.code().message());
        }
        if (path.parent_path() == environment::dataHome(environment::process()) / "Zorbits")
            private_files::narrow(path.parent_path());
    }
    // Made owner-only from its first byte; SQLite takes an empty file for a new database.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) ::close(fd);
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        std::filesystem::path file = path;
        file += suffix;
        private_files::narrow(file);
    }
}

}  // namespace

std::filesystem::path LibraryDatabase::standardPath(const GetEnv& getenv) {
    if (auto library = environment::nonEmpty(getenv, "ZORBITS_LIBRARY")) return *library;
    return environment::dataHome(getenv) / "Zorbits" / "library.db";
}

LibraryDatabase::LibraryDatabase(const std::filesystem::path& path, Mode mode) : impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    d.file = path;
    d.readOnly = mode == Mode::readOnly;
    std::error_code ec;
    if (d.readOnly) {
        if (!std::filesystem::exists(path, ec))
            throw LibraryDatabaseError("There is no music library database at " + pathText(path) + ".");
    } else {
        makePrivate(path);
    }
    // One thread at a time uses a connection (see the header), so SQLite's own lock around
    // every call, a good part of the cost of reading a row's columns, is left out.
    const int flags = (d.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                      SQLITE_OPEN_EXRESCODE | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &d.db, flags, nullptr);
    if (rc != SQLITE_OK) sqlite::fail(d.db, d.file, rc);
    sqlite3_busy_timeout(d.db, 5000);
    sqlite3_extended_result_codes(d.db, 1);

    // Look before writing anything: a file of another program is left exactly as it is.
    const std::int64_t applicationId = pragmaInteger(d, "PRAGMA application_id");
    const std::int64_t version = pragmaInteger(d, "PRAGMA user_version");
    if (applicationId == 0 && version == 0 && pragmaInteger(d, "SELECT count(*) FROM sqlite_schema") == 0) {
        if (d.readOnly) foreign(path);
        // A new file is made in WAL mode from the start: made in the rollback journal and
        // switched afterwards, it waits for the disk several times more.
        sqlite::exec(d.db, d.file, "PRAGMA journal_mode = WAL");
        setUp(d, [&] {
            // Another process may have created it meanwhile.
            if (pragmaInteger(d, "SELECT count(*) FROM sqlite_schema") == 0) {
                sqlite::exec(d.db, d.file, kSchema);
                sqlite::exec(d.db, d.file, ZORBITS_LIBRARY_SOURCE_TABLES);
                sqlite::exec(d.db, d.file, "PRAGMA application_id = 1517445708");
                sqlite::exec(d.db, d.file, "PRAGMA user_version = 6");
            }
        });
    } else if (applicationId != kApplicationId) {
        foreign(path);
    }
    const std::int64_t current = pragmaInteger(d, "PRAGMA user_version");
    if (pragmaInteger(d, "PRAGMA application_id") != kApplicationId) foreign(path);
    if (current > kSchemaVersion)
        throw LibraryDatabaseError("The music library database at " + pathText(path) +
                                   " was written by a newer version of Zorbits (schema " + std::to_string(current) +
                                   ").");
    if (current < 1)
        throw LibraryDatabaseError("The music library database at " + pathText(path) +
                                   " is damaged or is not a database (no schema version).");
    sqlite::exec(d.db, d.file, "PRAGMA foreign_keys = ON");
    if (!d.readOnly && current < kSchemaVersion) {
        // Each step once, whoever opens the file first: version 1 gains the cursors'
        // table, version 2 the unreadable files' and its texts mended, version 3 their sizes
        // and times, version 4 the player source's, version 5 the cursors' keys.
        setUp(d, [&] {
            if (pragmaInteger(d, "PRAGMA user_version") == 1) {
                sqlite::exec(d.db, d.file, ZORBITS_STATS_CURSORS_V2_TABLE);
                sqlite::exec(d.db, d.file, "PRAGMA user_version = 2");
            }
        });
        setUp(d, [&] {
            if (pragmaInteger(d, "PRAGMA user_version") == 2) {
                sqlite::exec(d.db, d.file, ZORBITS_UNREADABLE_FILES_TABLE);
                mendStoredTexts(d);
                sqlite::exec(d.db, d.file, "PRAGMA user_version = 3");
            }
        });
        setUp(d, [&] {
            if (pragmaInteger(d, "PRAGMA user_version") == 3) {
                sqlite::exec(d.db, d.file, ZORBITS_UNREADABLE_FILE_TIMES);
                sqlite::exec(d.db, d.file, "PRAGMA user_version = 4");
            }
        });
        setUp(d, [&] {
            if (pragmaInteger(d, "PRAGMA user_version") == 4) {
                sqlite::exec(d.db, d.file, ZORBITS_LIBRARY_SOURCE_TABLES);
                sqlite::exec(d.db, d.file, "PRAGMA user_version = 5");
            }
        });
        setUp(d, [&] {
            if (pragmaInteger(d, "PRAGMA user_version") == 5) {
                if (!cursorsHaveKeys(d)) sqlite::exec(d.db, d.file, "ALTER TABLE stats_cursors ADD COLUMN phone_key TEXT");
                sqlite::exec(d.db, d.file, "PRAGMA user_version = 6");
            }
        });
    }
    // A file of an older version read as it is: its texts are mended as they are read.
    d.mendTexts = d.readOnly && current < 3;
    d.schemaVersion = d.readOnly ? current : kSchemaVersion;
    if (!d.readOnly) {
        // Asked first: a file already in WAL mode is not written to by opening it.
        bool wal = false;
        {
            sqlite::Statement mode(d.db, d.file, "PRAGMA journal_mode");
            wal = mode.step() && mode.text(0) == "wal";
        }
        if (!wal) sqlite::exec(d.db, d.file, "PRAGMA journal_mode = WAL");
        sqlite::exec(d.db, d.file, "PRAGMA synchronous = FULL");
    }
}

static_assert(LibraryDatabase::kApplicationId == 1517445708);

LibraryDatabase::~LibraryDatabase() = default;
LibraryDatabase::LibraryDatabase(LibraryDatabase&&) noexcept = default;
LibraryDatabase& LibraryDatabase::operator=(LibraryDatabase&&) noexcept = default;

const std::filesystem::path& LibraryDatabase::path() const { return impl_->file; }
sqlite3* LibraryDatabase::handle() const { return impl_->db; }
LibraryDatabase::Impl& LibraryDatabase::impl() const { return *impl_; }

void LibraryDatabase::transaction(const std::function<void()>& fn) {
    Impl& d = *impl_;
    if (d.depth == 0) {
        sqlite::exec(d.db, d.file, "BEGIN IMMEDIATE");
    } else {
        sqlite::exec(d.db, d.file, "SAVEPOINT nested");
    }
    ++d.depth;
    try {
        fn();
    } catch (...) {
        --d.depth;
        if (d.depth == 0) {
            sqlite3_exec(d.db, "ROLLBACK", nullptr, nullptr, nullptr);
        } else {
            sqlite3_exec(d.db, "ROLLBACK TO nested; RELEASE nested", nullptr, nullptr, nullptr);
        }
        throw;
    }
    --d.depth;
    try {
        sqlite::exec(d.db, d.file, d.depth == 0 ? "COMMIT" : "RELEASE nested");
    } catch (...) {
        if (d.depth == 0) sqlite3_exec(d.db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

std::optional<LibraryItem> LibraryDatabase::item(std::uint64_t persistentId) const {
    sqlite::Use s(impl_->statement("SELECT " ZORBITS_ITEM_COLUMNS " FROM items WHERE persistent_id = ?1"));
    s->bind(1, persistentId);
    if (!s->step()) return std::nullopt;
    LibraryItem item = readItem(*s);
    if (impl_->mendTexts) mendTexts(item);
    return item;
}

std::vector<LibraryItem> LibraryDatabase::items() const {
    std::vector<LibraryItem> out;
    forEachItem([&](LibraryItem&& item) { out.push_back(std::move(item)); });
    return out;
}

void LibraryDatabase::forEachItem(const std::function<void(LibraryItem&&)>& fn) const {
    sqlite::Use s(impl_->statement("SELECT " ZORBITS_ITEM_COLUMNS " FROM items ORDER BY id"));
    while (s->step()) {
        LibraryItem item = readItem(*s);
        if (impl_->mendTexts) mendTexts(item);
        fn(std::move(item));
    }
}

void LibraryDatabase::forEachScannedItem(
    const std::function<void(LibraryItem&&, std::optional<ScannedFile>)>& fn) const {
    constexpr int kFileSize = 32;  // file_size, right after ZORBITS_ITEM_COLUMNS
    sqlite::Use s(impl_->statement("SELECT " ZORBITS_ITEM_COLUMNS ", file_size, file_mtime FROM items ORDER BY id"));
    while (s->step()) {
        LibraryItem item = readItem(*s);
        if (impl_->mendTexts) mendTexts(item);
        const std::optional<std::int64_t> size = s->optionalInteger(kFileSize);
        const std::optional<std::int64_t> mtime = s->optionalInteger(kFileSize + 1);
        fn(std::move(item), size && mtime ? std::optional(ScannedFile{*size, *mtime}) : std::nullopt);
    }
}

std::int64_t LibraryDatabase::itemCount() const {
    sqlite::Use s(impl_->statement("SELECT count(*) FROM items"));
    return s->step() ? s->integer(0) : 0;
}

void LibraryDatabase::putItem(const LibraryItem& item) {
    transaction([&] {
        // The scanner's columns stay as they are for an item it knows.
        std::optional<std::int64_t> root, size, mtime;
        {
            sqlite::Use s(impl_->statement("SELECT root, file_size, file_mtime FROM items WHERE persistent_id = ?1"));
            s->bind(1, item.persistentId);
            if (s->step()) {
                root = s->optionalInteger(0);
                size = s->optionalInteger(1);
                mtime = s->optionalInteger(2);
            }
        }
        impl_->putItem(item, root, size, mtime);
    });
}

bool LibraryDatabase::removeItem(std::uint64_t persistentId) {
    bool removed = false;
    transaction([&] {
        sqlite::Use s(impl_->statement("DELETE FROM items WHERE persistent_id = ?1"));
        s->bind(1, persistentId);
        s->run();
        removed = sqlite3_changes(impl_->db) > 0;
    });
    return removed;
}

std::optional<ArtworkLocation> LibraryDatabase::artworkLocation(std::uint64_t persistentId) const {
    sqlite::Use s(impl_->statement("SELECT artwork_kind, artwork_path FROM items WHERE persistent_id = ?1"));
    s->bind(1, persistentId);
    if (!s->step() || s->isNull(0)) return std::nullopt;
    return ArtworkLocation{static_cast<ArtworkKind>(s->integer(0)), s->text(1)};
}

std::optional<ItemStatistics> LibraryDatabase::statistics(std::uint64_t persistentId) const {
    sqlite::Use s(impl_->statement(
        "SELECT play_count, last_played, skip_count, skipped, rating, rating_computed FROM items "
        "WHERE persistent_id = ?1"));
    s->bind(1, persistentId);
    if (!s->step()) return std::nullopt;
    return ItemStatistics{s->integer(0), s->optionalReal(1), s->integer(2), s->optionalReal(3), s->integer(4),
                          s->boolean(5)};
}

bool LibraryDatabase::setStatistics(std::uint64_t persistentId, const ItemStatistics& stats) {
    bool found = false;
    transaction([&] {
        sqlite::Use s(impl_->statement(
            "UPDATE items SET play_count = ?2, last_played = ?3, skip_count = ?4, skipped = ?5, rating = ?6, "
            "rating_computed = ?7 WHERE persistent_id = ?1"));
        s->bind(1, persistentId);
        s->bind(2, stats.playCount);
        s->bind(3, stats.lastPlayedDate);
        s->bind(4, stats.skipCount);
        s->bind(5, stats.skipDate);
        s->bind(6, stats.rating);
        s->bind(7, stats.ratingComputed);
        s->run();
        found = sqlite3_changes(impl_->db) > 0;
    });
    return found;
}

std::optional<std::int64_t> LibraryDatabase::statsCursor(std::string_view phoneId, std::string_view phoneKey) const {
    // A version 1 file opened read-only has no cursors yet, and one before version 6 no keys.
    if (!hasTable(*impl_, "stats_cursors")) return std::nullopt;
    if (impl_->schemaVersion < 6) {
        sqlite::Use s(impl_->statement("SELECT written_through FROM stats_cursors WHERE phone_id = ?1"));
        s->bind(1, phoneId);
        if (!s->step()) return std::nullopt;
        return s->integer(0);
    }
    sqlite::Use s(impl_->statement("SELECT written_through, phone_key FROM stats_cursors WHERE phone_id = ?1"));
    s->bind(1, phoneId);
    if (!s->step()) return std::nullopt;
    const std::optional<std::string> key = s->optionalText(1);
    if (!phoneKey.empty() && key && *key != phoneKey) return std::nullopt;
    return s->integer(0);
}

void LibraryDatabase::setStatsCursor(std::string_view phoneId, std::int64_t writtenThrough, std::string_view phoneKey) {
    transaction([&] {
        sqlite::Use s(impl_->statement(
            "INSERT INTO stats_cursors(phone_id, written_through, phone_key) VALUES(?1, ?2, ?3) "
            "ON CONFLICT(phone_id) DO UPDATE SET written_through = excluded.written_through, "
            "phone_key = excluded.phone_key"));
        s->bind(1, phoneId);
        s->bind(2, writtenThrough);
        if (phoneKey.empty())
            s->bindNull(3);
        else
            s->bind(3, phoneKey);
        s->run();
    });
}

std::vector<UnreadableFile> LibraryDatabase::unreadableFiles() const {
    std::vector<UnreadableFile> out;
    // A file of an older version opened read-only has no such list yet.
    if (!hasTable(*impl_, "unreadable_files")) return out;
    sqlite::Use s(impl_->statement("SELECT path, reason FROM unreadable_files ORDER BY path"));
    while (s->step()) out.push_back(UnreadableFile{s->text(0), s->text(1)});
    return out;
}

std::vector<PlaylistRecord> LibraryDatabase::playlists() const {
    std::vector<PlaylistRecord> out;
    std::vector<std::int64_t> rowIds;
    {
        sqlite::Use s(impl_->statement(
            "SELECT id, persistent_id, name, kind, is_primary, distinguished_kind, visible, parent_id "
            "FROM playlists ORDER BY id"));
        while (s->step()) {
            PlaylistRecord p;
            rowIds.push_back(s->integer(0));
            p.persistentId = s->unsignedInteger(1);
            p.name = s->text(2);
            if (impl_->mendTexts) mend(p.name);
            p.kind = static_cast<PlaylistKind>(s->integer(3));
            p.primary = s->boolean(4);
            p.distinguishedKind = s->integer(5);
            p.visible = s->boolean(6);
            if (auto parent = s->optionalInteger(7)) p.parentId = static_cast<std::uint64_t>(*parent);
            out.push_back(std::move(p));
        }
    }
    // One pass over every entry; rows come grouped by playlist in row id order.
    sqlite::Use s(impl_->statement("SELECT playlist, item FROM playlist_items ORDER BY playlist, position"));
    std::size_t index = 0;
    while (s->step()) {
        const std::int64_t playlist = s->integer(0);
        while (index < rowIds.size() && rowIds[index] < playlist) ++index;
        if (index < rowIds.size() && rowIds[index] == playlist) out[index].items.push_back(s->unsignedInteger(1));
    }
    return out;
}

void LibraryDatabase::addPlaylist(const PlaylistRecord& playlist) {
    transaction([&] { impl_->addPlaylist(playlist, std::nullopt, std::nullopt); });
}

std::vector<std::filesystem::path> LibraryDatabase::roots() const {
    std::vector<std::filesystem::path> out;
    sqlite::Use s(impl_->statement("SELECT path FROM roots ORDER BY id"));
    while (s->step()) out.emplace_back(s->text(0));
    return out;
}

void LibraryDatabase::addRoot(const std::filesystem::path& folder) {
    if (!folder.is_absolute())
        throw std::invalid_argument("a music folder must be an absolute path: " + pathText(folder));
    transaction([&] {
        sqlite::Use s(impl_->statement("INSERT INTO roots(path) VALUES(?1) ON CONFLICT(path) DO NOTHING"));
        s->bind(1, normalFolder(folder));
        s->run();
    });
}

void LibraryDatabase::removeRoot(const std::filesystem::path& folder) {
    transaction([&] {
        sqlite::Use s(impl_->statement("DELETE FROM roots WHERE path = ?1"));
        s->bind(1, normalFolder(folder));
        s->run();
    });
}

std::uint64_t LibraryDatabase::newPersistentId() const {
    sqlite::Use s(impl_->statement(
        "SELECT EXISTS (SELECT 1 FROM items WHERE persistent_id = ?1) OR "
        "EXISTS (SELECT 1 FROM playlists WHERE persistent_id = ?1)"));
    for (;;) {
        const Bytes bytes = randomBytes(8);
        std::uint64_t id = 0;
        for (std::uint8_t b : bytes) id = (id << 8) | b;
        if (id == 0) continue;
        s->bind(1, id);
        const bool used = s->step() && s->boolean(0);
        s->reset();
        if (!used) return id;
    }
}

}  // namespace zorbits

/*
 * Brings the songs and playlists of a music player into the library database and keeps them
 * matched from one read to the next. useSource and readSource both go through readInto, which
 * takes the change token, reads the store into memory and then opens one transaction, in which
 * store() merges the contents and storeChoice() saves the token. Songs are matched by file path
 * and compared by a digest of their values, playlists by the player's key. The from_source mark on
 * a row tells later reads, and forgetSource, what came from the player. refreshSource wraps this
 * for a sync and skips the read when the token hasn't moved.
 */
#include "zorbits/library/sources/source_sync.h"

#include "zorbits/core/bytes.h"
#include "zorbits/core/error.h"
#include "zorbits/library/database_impl.h"
#include "zorbits/library/sources/registry.h"

#include <fmt/format.h>

#include <cstring>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace zorbits {

namespace {

// FNV-1a over the player's values of a song: equal values, equal digest.
class Digest {
public:
    void add(std::string_view bytes) {
        for (unsigned char c : bytes) {
            h_ ^= c;
            h_ *= 0x100000001b3ULL;
        }
        // The length closes the text, so that neighbouring fields can't trade characters: "ab"
        // then "c" and "a" then "bc" have the same letters but feed different lengths.
        add(static_cast<std::int64_t>(bytes.size()));
    }
    void add(const std::optional<std::string>& text) {
        // The flag keeps absent apart from empty: absent text feeds a single 0, empty text a 1 and
        // then the length 0.
        add(static_cast<std::int64_t>(text.has_value()));
        if (text) add(std::string_view(*text));
    }
    void add(std::int64_t v) {
        // Lowest byte first by shifting, so the result doesn't depend on the machine's byte order.
        for (int i = 0; i < 8; ++i) {
            h_ ^= static_cast<unsigned char>(v >> (8 * i));
            h_ *= 0x100000001b3ULL;
        }
    }
    void add(const std::optional<double>& v) {
        add(static_cast<std::int64_t>(v.has_value()));
        if (v) {
            // The bit pattern goes in, not a rounded number, so the smallest change of a timestamp
            // changes the digest.
            std::int64_t bits = 0;
            std::memcpy(&bits, &*v, sizeof bits);
            add(bits);
        }
    }
    std::uint64_t value() const { return h_; }

private:
    std::uint64_t h_ = 0xcbf29ce484222325ULL;
};

// Takes in each field that itemOf copies. A field added there has to be added here too, or a
// change to it alone would count as unchanged and not reach the database. The digest is stored
// with the item, so a new field or another order makes the stored ones differ, and the next read
// writes those songs again.
std::uint64_t digestOf(const SourceSong& s) {
    Digest d;
    // The casts to string_view are needed: a plain std::string converts equally well to
    // string_view and to optional<string>, and the call would be ambiguous.
    d.add(std::string_view(s.file.native()));
    d.add(std::string_view(s.title));
    for (const auto* t : {&s.artist, &s.albumArtist, &s.album, &s.sortArtist, &s.sortAlbumArtist, &s.sortAlbum,
                          &s.sortTitle})
        d.add(*t);
    d.add(std::string_view(s.genre));
    d.add(std::string_view(s.composer));
    // An absent rating goes in as -1, which keeps it apart from a rating of 0.
    for (std::int64_t v : {s.year, s.trackNumber, s.discNumber, static_cast<std::int64_t>(s.compilation),
                           s.durationMs, s.rating.value_or(-1), s.playCount, s.skipCount,
                           static_cast<std::int64_t>(s.embeddedArt)})
        d.add(v);
    d.add(s.lastPlayed);
    d.add(s.added);
    d.add(s.coverFile ? std::optional<std::string>(s.coverFile->native()) : std::nullopt);
    return d.value();
}

// The caller picks the persistent ID: the one the path already has in the database, or a fresh
// one.
LibraryItem itemOf(const SourceSong& s, std::uint64_t pid) {
    LibraryItem item;
    item.persistentId = pid;
    item.mediaKind = MediaKind::song;
    item.title = s.title;
    item.location = s.file;
    // A sort name alone is enough to make an artist; with neither name the item has none.
    if (s.artist || s.sortArtist) item.artist = LibraryItem::Artist{s.artist, s.sortArtist};
    item.album.title = s.album;
    item.album.albumArtist = s.albumArtist;
    item.album.sortTitle = s.sortAlbum;
    item.album.sortAlbumArtist = s.sortAlbumArtist;
    item.album.discNumber = s.discNumber;
    item.album.compilation = s.compilation;
    item.trackNumber = s.trackNumber;
    item.totalTime = s.durationMs;
    // An embedded picture wins over a cover file, and its location is then the song file itself.
    // With neither, the artwork stays as LibraryItem sets it up.
    if (s.embeddedArt)
        item.artwork = ArtworkLocation{ArtworkKind::embedded, s.file};
    else if (s.coverFile)
        item.artwork = ArtworkLocation{ArtworkKind::file, *s.coverFile};
    item.genre = s.genre;
    item.composer = s.composer;
    item.year = s.year;
    // The library's scale keeps "no rating" as 0.
    item.rating = s.rating.value_or(0);
    item.playCount = s.playCount;
    item.lastPlayedDate = s.lastPlayed;
    item.addedDate = s.added;
    item.sortTitle = s.sortTitle;
    item.skipCount = s.skipCount;
    return item;
}

// chosenSource asks this first, because preparing a SELECT on a table that doesn't exist is an
// error in SQLite, not an empty result.
bool hasSourceTable(LibraryDatabase::Impl& d) {
    sqlite::Use s(d.statement("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'library_source'"));
    return s->step() && s->integer(0) > 0;
}

// The row has the fixed id 1, so a second choice overwrites the first and there is at most one.
// The kind is stored by name, which chosenSource turns back with kindNamed.
void storeChoice(LibraryDatabase::Impl& d, const ChosenSource& choice) {
    sqlite::Use s(d.statement(
        "INSERT INTO library_source(id, kind, location, token) VALUES(1, ?1, ?2, ?3) "
        "ON CONFLICT(id) DO UPDATE SET kind = excluded.kind, location = excluded.location, token = excluded.token"));
    s->bind(1, kindName(choice.kind));
    s->bind(2, choice.location);
    s->bind(3, choice.token);
    s->run();
}

// The songs and playlists of the player leave (those of music folders only lose the mark).
std::pair<std::int64_t, std::int64_t> dropSourceContents(LibraryDatabase::Impl& d) {
    std::int64_t songs = 0, playlists = 0;
    {
        // This has to come before the UPDATE below: once the marks are cleared, the songs only the
        // player listed could no longer be told from the others.
        sqlite::Use s(d.statement("DELETE FROM items WHERE from_source = 1 AND root IS NULL"));
        s->run();
        // sqlite3_changes speaks of the latest finished statement, so it is read before another
        // one runs.
        songs = sqlite3_changes(d.db);
    }
    {
        sqlite::Use s(d.statement("UPDATE items SET from_source = 0, source_digest = NULL WHERE from_source = 1"));
        s->run();
    }
    {
        sqlite::Use s(d.statement("DELETE FROM playlists WHERE from_source = 1"));
        s->run();
        playlists = sqlite3_changes(d.db);
    }
    return {songs, playlists};
}

// What the database holds for one file path, and how far the current read has got with it. The
// defaults describe a path the database doesn't know yet.
struct Known {
    std::uint64_t pid = 0;
    bool inFolder = false;  // a music folder holds it
    bool fromSource = false;
    std::optional<std::uint64_t> digest;
    // Set when the read lists the path. Marked items still unseen after all songs are the ones the
    // player dropped.
    bool seen = false;
};

// Fresh persistent IDs for the songs and playlists of one read, told apart from every ID
// of the database in memory (newPersistentId asks the database for each).
class NewPids {
public:
    // Items and playlists share one set, so a new ID differs from those of both tables.
    explicit NewPids(LibraryDatabase::Impl& d) {
        sqlite::Use s(d.statement("SELECT persistent_id FROM items UNION ALL SELECT persistent_id FROM playlists"));
        while (s->step()) used_.insert(s->unsignedInteger(0));
    }
    // Random bytes come in blocks of 4096, enough for 512 IDs. Both at_ and the block's size start
    // at 0, so the first call fills it, and as the size is a multiple of 8 the inner loop can't
    // run past its end. Zero is rejected, and so is an ID already in the set; the insert also
    // keeps later calls from giving the same ID again.
    std::uint64_t next() {
        for (;;) {
            if (at_ == random_.size()) {
                random_ = randomBytes(8 * 512);
                at_ = 0;
            }
            std::uint64_t id = 0;
            for (int i = 0; i < 8; ++i) id = (id << 8) | random_[at_++];
            if (id != 0 && used_.insert(id).second) return id;
        }
    }

private:
    std::unordered_set<std::uint64_t> used_;
    Bytes random_;
    std::size_t at_ = 0;
};

// Everything of a read but the token: in the caller's transaction.
SourceReadReport store(LibraryDatabase& database, SourceContents&& contents) {
    LibraryDatabase::Impl& d = database.impl();
    SourceReadReport report;
    report.problems = std::move(contents.problems);

    NewPids pids(d);
    // Keyed by the path's exact bytes: two spellings of one path are two songs here.
    std::unordered_map<std::string, Known> known;
    known.reserve(contents.songs.size());
    {
        sqlite::Use s(d.statement(
            "SELECT location, persistent_id, root IS NOT NULL, from_source, source_digest FROM items "
            "WHERE location IS NOT NULL"));
        while (s->step()) {
            Known k;
            k.pid = s->unsignedInteger(1);
            k.inFolder = s->boolean(2);
            k.fromSource = s->boolean(3);
            if (!s->isNull(4)) k.digest = s->unsignedInteger(4);
            // Should two rows share a location, the first one read stands for the path and the
            // other is left alone.
            known.emplace(std::string(s->textView(0)), k);
        }
    }
    for (const SourceSong& song : contents.songs) {
        const std::uint64_t digest = digestOf(song);
        // An entry that exists is left as it is; a new path gets a default Known, filled in below.
        // If the same read lists that path again, it is found with seen set and reported as a
        // duplicate.
        auto [it, added] = known.try_emplace(song.file.native());
        Known& k = it->second;
        if (!added && k.seen) {
            report.problems.push_back(fmt::format("{} is listed twice; the first is kept", song.file.native()));
            continue;
        }
        // An equal digest alone isn't enough: the item must carry the player's mark as well. An
        // item without a digest compares unequal, so it is written.
        if (!added && k.fromSource && k.digest == digest) {
            k.seen = true;
            ++report.unchanged;
            continue;
        }
        if (added) {
            k.pid = pids.next();
            ++report.added;
        } else {
            // This counts also a music folder's song that the player lists for the first time.
            ++report.updated;
        }
        d.putSourceItem(itemOf(song, k.pid), digest, k.inFolder);
        k.fromSource = true;
        k.digest = digest;
        k.seen = true;
    }
    // Takes care of what the player no longer lists. If three items carry the mark and the read
    // listed two, the third is still unseen: held by a music folder it loses mark and digest and
    // stays, otherwise it is deleted. Only the deletion counts as removed.
    for (const auto& [location, k] : known) {
        if (!k.fromSource || k.seen) continue;
        if (k.inFolder) {
            sqlite::Use s(d.statement("UPDATE items SET from_source = 0, source_digest = NULL WHERE persistent_id = ?1"));
            s->bind(1, k.pid);
            s->run();
        } else {
            sqlite::Use s(d.statement("DELETE FROM items WHERE persistent_id = ?1"));
            s->bind(1, k.pid);
            s->run();
            ++report.removed;
        }
    }

    // Playlists: each keeps its row and persistent ID by the player's key.
    struct KnownList {
        std::int64_t rowId = 0;
        bool kept = false;
    };
    std::unordered_map<std::string, KnownList> lists;
    {
        sqlite::Use s(d.statement("SELECT source_path, id FROM playlists WHERE from_source = 1"));
        while (s->step()) lists.emplace(s->text(0), KnownList{s->integer(1), false});
    }
    for (const SourcePlaylist& p : contents.playlists) {
        std::vector<std::uint64_t> items;
        items.reserve(p.songs.size());
        for (const std::filesystem::path& file : p.songs) {
            auto it = known.find(file.native());
            // Being in the map isn't enough, since it still holds the songs deleted above and
            // those only a music folder has. A song the playlist lists twice goes in twice.
            if (it != known.end() && it->second.seen) items.push_back(it->second.pid);
            else report.problems.push_back(fmt::format("the playlist {}: {} isn't a song of the library", p.name,
                                                       file.native()));
        }
        const PlaylistKind kind = p.smart ? PlaylistKind::smart : PlaylistKind::regular;
        auto it = lists.find(p.key);
        // A second playlist with the same key in one read takes the other branch instead of
        // overwriting the first.
        if (it != lists.end() && !it->second.kept) {
            it->second.kept = true;
            // The row is written only when name or kind differs; IS NOT compares NULL like any
            // other value. The entries are replaced either way.
            sqlite::Use s(d.statement(
                "UPDATE playlists SET name = ?2, kind = ?3 WHERE id = ?1 AND (name IS NOT ?2 OR kind IS NOT ?3)"));
            s->bind(1, it->second.rowId);
            s->bind(2, p.name);
            s->bind(3, static_cast<std::int64_t>(kind));
            s->run();
            d.replacePlaylistItems(it->second.rowId, items);
        } else {
            PlaylistRecord record;
            record.persistentId = pids.next();
            record.name = p.name;
            record.kind = kind;
            record.items = std::move(items);
            const std::int64_t rowId = d.addPlaylist(record, std::nullopt, p.key);
            // Without the mark the query above wouldn't find this playlist at the next read, and
            // it would be added once more.
            sqlite::Use s(d.statement("UPDATE playlists SET from_source = 1 WHERE id = ?1"));
            s->bind(1, rowId);
            s->run();
            // Entered as kept, so the clean-up below doesn't delete the playlist just added.
            lists.insert_or_assign(p.key, KnownList{rowId, true});
        }
        ++report.playlists;
    }
    // Playlists the read didn't match leave. report.removed doesn't include them, as it counts
    // items.
    for (const auto& [key, list] : lists) {
        if (list.kept) continue;
        sqlite::Use s(d.statement("DELETE FROM playlists WHERE id = ?1"));
        s->bind(1, list.rowId);
        s->run();
    }
    return report;
}

// The store is read before the transaction opens, which keeps the transaction short and means that
// a failed read leaves the database as it was. With `replacing`, the contents of a different
// earlier choice go first.
SourceReadReport readInto(LibraryDatabase& database, const LibrarySource& source, std::stop_token stop,
                          bool replacing) {
    // Taken before the read: a change made while it runs is read at the next refresh.
    std::string token = source.changeToken();
    SourceContents contents = source.read(stop);
    // Catches a stop that came too late for the read to notice, before anything is written.
    if (stop.stop_requested()) throw Cancelled();
    SourceReadReport report;
    database.transaction([&] {
        LibraryDatabase::Impl& d = database.impl();
        if (replacing) {
            // Choosing the same kind and location again drops nothing, so the songs keep their
            // persistent IDs and only differences are written.
            const std::optional<ChosenSource> before = chosenSource(database);
            if (before && (before->kind != source.kind() || before->location != source.location()))
                dropSourceContents(d);
        }
        report = store(database, std::move(contents));
        // Saved in the same transaction as the songs: a new token without them would make the next
        // refresh believe they had been read.
        storeChoice(d, ChosenSource{source.kind(), source.location(), std::move(token)});
    });
    return report;
}

}  // namespace

// Absent in three cases: the table doesn't exist, it has no row, or the stored kind is a name that
// kindNamed doesn't know.
std::optional<ChosenSource> chosenSource(const LibraryDatabase& database) {
    LibraryDatabase::Impl& d = database.impl();
    if (!hasSourceTable(d)) return std::nullopt;
    sqlite::Use s(d.statement("SELECT kind, location, token FROM library_source WHERE id = 1"));
    if (!s->step()) return std::nullopt;
    const std::optional<SourceKind> kind = kindNamed(s->textView(0));
    if (!kind) return std::nullopt;
    return ChosenSource{*kind, s->text(1), s->optionalText(2)};
}

SourceReadReport useSource(LibraryDatabase& database, const LibrarySource& source, std::stop_token stop) {
    return readInto(database, source, std::move(stop), true);
}

// Passes false, so `source` isn't compared with the stored choice: the caller must hand over the
// same store.
SourceReadReport readSource(LibraryDatabase& database, const LibrarySource& source, std::stop_token stop) {
    return readInto(database, source, std::move(stop), false);
}

std::optional<ForgottenSource> forgetSource(LibraryDatabase& database) {
    std::optional<ForgottenSource> out;
    database.transaction([&] {
        // Looked up inside the transaction, so what is reported is what is deleted. Without a
        // choice the function returns early, writes nothing, and the result stays absent.
        std::optional<ChosenSource> chosen = chosenSource(database);
        if (!chosen) return;
        LibraryDatabase::Impl& d = database.impl();
        const auto [songs, playlists] = dropSourceContents(d);
        sqlite::Use s(d.statement("DELETE FROM library_source"));
        s->run();
        out = ForgottenSource{std::move(*chosen), songs, playlists};
    });
    return out;
}

// Goes from the cheapest question to the dearest: is there a database, does it have a player, has
// the token moved, and only then the read with the database open for writing.
std::optional<SourceRefresh> refreshSource(const std::filesystem::path& path, const GetEnv& getenv,
                                           std::stop_token stop) {
    std::error_code ec;
    // With the error code, a path that can't be examined counts as not existing instead of
    // throwing.
    if (!std::filesystem::exists(path, ec)) return std::nullopt;
    std::optional<ChosenSource> chosen;
    {
        // Asked without the write lock, which a library without a player never needs.
        const LibraryDatabase reading(path, LibraryDatabase::Mode::readOnly);
        chosen = chosenSource(reading);
    }
    if (!chosen) return std::nullopt;
    // With both optionals absent this already is the answer for "unchanged".
    SourceRefresh out{*chosen, std::nullopt, std::nullopt};
    try {
        const std::unique_ptr<LibrarySource> source = openSource(chosen->kind, chosen->location, getenv);
        if (!source->present())
            throw SourceError(fmt::format("{}'s library at {} isn't there", playerName(chosen->kind), chosen->location));
        // A choice without a token has not been read yet, so it goes straight to the read.
        if (chosen->token && source->changeToken() == *chosen->token) return out;
        LibraryDatabase database(path);
        // readSource takes the token again just before it reads, so the stored one belongs to this
        // read and not to the comparison above.
        out.read = readSource(database, *source, stop);
    } catch (const SourceError& e) {
        // Only a SourceError becomes a message. Cancelled and the errors of the library database
        // go on to the caller.
        out.unavailable = e.what();
    }
    return out;
}

}  // namespace zorbits

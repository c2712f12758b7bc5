/*
 * Turns a Library.xml property list into items and playlists of a LibraryDatabase. The text is
 * parsed into an XML tree, Dict gives typed access to its dictionaries, and trackItem and playlist
 * build plain records from them. Tracks are read before playlists, because playlists name tracks
 * by the export's own track numbers, which must first be mapped to persistent IDs. Nothing is
 * written until all records are built; then one transaction puts the items, removes those an
 * earlier import left behind and replaces the imported playlists. Entries without a valid ID are
 * reported and skipped, while a malformed document throws.
 */
#include "zorbits/library/import.h"

#include "zorbits/core/text.h"
#include "zorbits/core/utf8.h"
#include "zorbits/library/database_impl.h"
#include "zorbits/library/playlist_file.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace zorbits {

namespace {

// Seconds from 1904-01-01 (the older exports' "Play Date") to 1970-01-01.
constexpr std::int64_t kMacEpochOffset = 2'082'844'800;

// One <dict> of the property list: its keys and the element after each.
class Dict {
public:
    // Pairs each key with the node right after it; the parser's default settings drop comments and
    // whitespace-only text, so that node is the value element. A key with nothing after it is left
    // out, and of duplicate keys the first wins, since emplace keeps an existing entry.
    explicit Dict(pugi::xml_node dict) {
        for (pugi::xml_node key = dict.child("key"); key; key = key.next_sibling("key")) {
            pugi::xml_node value = key.next_sibling();
            if (value) values_.emplace(key.child_value(), value);
        }
    }

    // A missing key gives an empty node, whose name is "" and which tests false, so callers can go
    // on without a check of their own.
    pugi::xml_node node(const char* key) const {
        auto it = values_.find(key);
        return it == values_.end() ? pugi::xml_node() : it->second;
    }
    bool has(const char* key) const { return static_cast<bool>(node(key)); }

    // A text value, mended into UTF-8 where the export's bytes are none.
    std::optional<std::string> text(const char* key) const {
        auto bytes = rawText(key);
        if (bytes) makeValidUtf8(*bytes);
        return bytes;
    }
    // The value's bytes as they are (a location names a file by its bytes).
    std::optional<std::string> rawText(const char* key) const {
        // The element's type must match: a number under this key counts as absent. An empty string
        // element is present and yields "", which callers can tell from a missing key.
        pugi::xml_node n = node(key);
        if (!n || std::strcmp(n.name(), "string") != 0) return std::nullopt;
        return std::string(n.child_value());
    }
    std::optional<std::int64_t> integer(const char* key) const {
        pugi::xml_node n = node(key);
        if (!n || std::strcmp(n.name(), "integer") != 0) return std::nullopt;
        const char* s = n.child_value();
        std::int64_t v = 0;
        // The whole text must be a number that fits 64 bits: "12" gives 12, while "", "12a" and an
        // overflowing value are all absent.
        const auto [end, ec] = std::from_chars(s, s + std::strlen(s), v);
        if (ec != std::errc() || *end != '\0') return std::nullopt;
        return v;
    }
    // Makes a missing or malformed number 0, so use integer() where absence must be told from a
    // real 0.
    std::int64_t number(const char* key) const { return integer(key).value_or(0); }
    bool flag(const char* key) const {
        pugi::xml_node n = node(key);
        return n && std::strcmp(n.name(), "true") == 0;
    }
    // An ISO 8601 UTC date ("2021-03-04T05:06:07Z") as seconds since 1970.
    std::optional<double> date(const char* key) const {
        pugi::xml_node n = node(key);
        if (!n || std::strcmp(n.name(), "date") != 0) return std::nullopt;
        std::tm tm{};
        char z = 0;
        int consumed = 0;
        // The %n conversion isn't counted in the 7, and stores how many characters were read. For
        // "2021-03-04T05:06:07Z" that is 20, where the text must end; anything after the Z makes
        // the date absent.
        if (std::sscanf(n.child_value(), "%4d-%2d-%2dT%2d:%2d:%2d%c%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                        &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &z, &consumed) != 7 ||
            z != 'Z' || n.child_value()[consumed] != '\0')
            return std::nullopt;
        // A tm counts years from 1900 and months from 0, so 2021-03 becomes 121 and 2. timegm
        // reads the fields as UTC, which keeps the computer's time zone out of the result.
        tm.tm_year -= 1900;
        tm.tm_mon -= 1;
        return static_cast<double>(timegm(&tm));
    }

private:
    // The views and nodes point into the parsed document, so a Dict must not outlive the
    // xml_document it was made from.
    std::unordered_map<std::string_view, pugi::xml_node> values_;
};

// A persistent ID as the export writes it: up to 16 hexadecimal digits.
std::optional<std::uint64_t> persistentId(const std::optional<std::string>& text) {
    // Sixteen hexadecimal digits are exactly 64 bits, so the length limit rules out overflow.
    // "00000000000000FF" gives 255; a prefix such as "0x" or any other stray character makes the
    // ID invalid.
    if (!text || text->empty() || text->size() > 16) return std::nullopt;
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), v, 16);
    if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return v;
}

// Only the text is lowercased, so part must be given in lower case. An absent text contains
// nothing.
bool contains(const std::optional<std::string>& text, const char* part) {
    return text && lowercased(*text).find(part) != std::string::npos;
}

// The first match wins, so the order matters. The specific flags come before "Has Video", which
// would otherwise turn a movie or a video podcast into a home video; the Kind text is consulted
// only when no flag is set.
MediaKind mediaKind(const Dict& t) {
    const std::optional<std::string> kind = t.text("Kind");
    if (t.flag("Podcast")) return MediaKind::podcast;
    if (t.flag("Movie")) return MediaKind::movie;
    if (t.flag("TV Show")) return MediaKind::tvShow;
    if (t.flag("Music Video")) return MediaKind::musicVideo;
    if (t.flag("Voice Memo")) return MediaKind::voiceMemo;
    if (t.flag("iTunesU")) return MediaKind::other;
    if (t.flag("Has Video")) return MediaKind::homeVideo;
    // Must come before the booklet test: "audiobook" also contains "book".
    if (contains(kind, "audiobook") || contains(kind, "audio book") || contains(kind, "audible"))
        return MediaKind::audiobook;
    if (contains(kind, "pdf") || contains(kind, "book")) return MediaKind::booklet;
    if (contains(kind, "ringtone")) return MediaKind::ringtone;
    return MediaKind::song;
}

LibraryItem trackItem(const Dict& t, std::uint64_t id) {
    LibraryItem item;
    item.persistentId = id;
    item.mediaKind = mediaKind(t);
    item.title = t.text("Name").value_or("");
    const std::optional<std::string> type = t.text("Track Type");
    // Tracks of another type, such as streams, get no location even when the export gives one. A
    // location that can't be turned into a path leaves the item without a local file too.
    if (!type || *type == "File") {
        if (auto location = t.rawText("Location"))
            if (auto path = fileUrlPath(*location)) item.location = std::filesystem::path(*path);
    }
    item.drmProtected = t.flag("Protected") || contains(t.text("Kind"), "protected");
    auto artist = t.text("Artist");
    auto sortArtist = t.text("Sort Artist");
    // A sort name alone is enough for an artist value; with neither text the item has no artist at
    // all.
    if (artist || sortArtist) item.artist = LibraryItem::Artist{std::move(artist), std::move(sortArtist)};
    item.album.title = t.text("Album");
    item.album.albumArtist = t.text("Album Artist");
    item.album.sortTitle = t.text("Sort Album");
    item.album.sortAlbumArtist = t.text("Sort Album Artist");
    item.album.discNumber = t.number("Disc Number");
    item.album.discCount = t.number("Disc Count");
    item.album.trackCount = t.number("Track Count");
    item.album.compilation = t.flag("Compilation");
    item.trackNumber = t.number("Track Number");
    item.totalTime = t.number("Total Time");
    // The count only says that pictures exist. They are looked for inside the audio file, so an
    // item without a local file gets no artwork.
    if (item.location && t.number("Artwork Count") > 0)
        item.artwork = ArtworkLocation{ArtworkKind::embedded, *item.location};
    item.genre = t.text("Genre").value_or("");
    item.composer = t.text("Composer").value_or("");
    item.year = t.number("Year");
    item.rating = t.number("Rating");
    item.ratingComputed = t.flag("Rating Computed");
    item.playCount = t.number("Play Count");
    item.lastPlayedDate = t.date("Play Date UTC");
    // Only when the UTC date is missing or unreadable: 3,682,844,800 seconds since 1904 become
    // 1,600,000,000 since 1970.
    if (!item.lastPlayedDate)
        if (auto old = t.integer("Play Date"))
            item.lastPlayedDate = static_cast<double>(*old - kMacEpochOffset);
    item.addedDate = t.date("Date Added");
    item.sortTitle = t.text("Sort Name");
    item.volumeNormalizationEnergy = t.number("Normalization");
    item.skipCount = t.number("Skip Count");
    item.skipDate = t.date("Skip Date");
    return item;
}

// Older exports mark special lists with a flag instead of a kind number.
constexpr std::int64_t kSpecialWithoutNumber = -1;

PlaylistRecord playlist(const Dict& p, std::uint64_t id, const std::unordered_map<std::int64_t, std::uint64_t>& tracks) {
    PlaylistRecord out;
    out.persistentId = id;
    out.name = p.text("Name").value_or("");
    out.primary = p.flag("Master");
    out.distinguishedKind = p.number("Distinguished Kind");
    // A kind number in the export takes precedence over these flags. The -1 just has to differ
    // from 0, which stands for an ordinary list.
    if (out.distinguishedKind == 0)
        for (const char* key : {"Music", "Movies", "TV Shows", "Podcasts", "Audiobooks", "Books", "Purchased Music",
                                "Party Shuffle", "iTunesU", "Voice Memos"})
            if (p.flag(key)) out.distinguishedKind = kSpecialWithoutNumber;
    // A list is hidden only by an explicit false; a missing key leaves the default, visible.
    if (pugi::xml_node visible = p.node("Visible")) out.visible = std::strcmp(visible.name(), "false") != 0;
    // Folders carry smart criteria too; being a folder decides.
    if (p.flag("Folder")) {
        out.kind = PlaylistKind::folder;
    } else if (p.has("Smart Info")) {
        out.kind = PlaylistKind::smart;
    } else if (p.has("Genius Track ID")) {
        out.kind = PlaylistKind::genius;
    }
    // A missing or malformed parent ID puts the list at the top level.
    out.parentId = persistentId(p.text("Parent Persistent ID"));
    pugi::xml_node items = p.node("Playlist Items");
    if (items && std::strcmp(items.name(), "array") == 0) {
        for (pugi::xml_node entry = items.child("dict"); entry; entry = entry.next_sibling("dict")) {
            const std::optional<std::int64_t> trackId = Dict(entry).integer("Track ID");
            if (!trackId) continue;
            auto it = tracks.find(*trackId);
            // Entries keep their order, and a track listed twice stays twice. Track numbers that
            // matched no imported track are dropped silently.
            if (it != tracks.end()) out.items.push_back(it->second);
        }
    }
    return out;
}

std::size_t lineOf(const std::string& text, std::ptrdiff_t offset) {
    const auto end = text.begin() + std::min<std::ptrdiff_t>(offset, static_cast<std::ptrdiff_t>(text.size()));
    return static_cast<std::size_t>(std::count(text.begin(), end, '\n')) + 1;
}

}  // namespace

ImportReport LibraryXml::import(LibraryDatabase& database, const std::filesystem::path& file) {
    const auto failed = [&] {
        // Copied first, before building the message can change errno.
        const std::string reason = std::strerror(errno);
        return LibraryImportError("Couldn't read " + pathText(file) + ": " + reason);
    };
    std::ifstream in(file, std::ios::binary);
    if (!in) throw failed();
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw failed();
    return importText(database, std::move(text), pathText(file));
}

ImportReport LibraryXml::importText(LibraryDatabase& database, std::string text, const std::string& name) {
    pugi::xml_document doc;
    // Without parse_doctype the DOCTYPE is skipped: nothing outside the file is ever fetched.
    const pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size());
    if (!parsed)
        throw LibraryImportError(name + " isn't a well-formed Library.xml: " + parsed.description() + " at line " +
                                 std::to_string(lineOf(text, parsed.offset)) + ".");
    const pugi::xml_node root = doc.child("plist").child("dict");
    if (!root) throw LibraryImportError(name + " isn't a Library.xml export (no property list).");
    const Dict library(root);
    const pugi::xml_node tracksNode = library.node("Tracks");
    if (!tracksNode || std::strcmp(tracksNode.name(), "dict") != 0)
        throw LibraryImportError(name + " isn't a Library.xml export (no Tracks).");

    ImportReport report;
    std::vector<LibraryItem> items;
    std::unordered_map<std::int64_t, std::uint64_t> byTrackId;
    for (pugi::xml_node key = tracksNode.child("key"); key; key = key.next_sibling("key")) {
        const pugi::xml_node value = key.next_sibling();
        if (!value || std::strcmp(value.name(), "dict") != 0) continue;
        const Dict track(value);
        const std::optional<std::uint64_t> id = persistentId(track.text("Persistent ID"));
        if (!id) {
            report.problems.push_back("track " + std::string(key.child_value()) + " (" +
                                      track.text("Name").value_or("") + ") has no valid Persistent ID");
            continue;
        }
        // Playlists refer to this number. Without a "Track ID" value inside the track, the key
        // that introduces it in the Tracks dictionary serves instead.
        byTrackId[track.integer("Track ID").value_or(std::atoll(key.child_value()))] = *id;
        items.push_back(trackItem(track, *id));
    }
    std::vector<PlaylistRecord> playlists;
    if (const pugi::xml_node lists = library.node("Playlists"); lists && std::strcmp(lists.name(), "array") == 0) {
        for (pugi::xml_node entry = lists.child("dict"); entry; entry = entry.next_sibling("dict")) {
            const Dict p(entry);
            const std::optional<std::uint64_t> id = persistentId(p.text("Playlist Persistent ID"));
            if (!id) {
                report.problems.push_back("playlist " + p.text("Name").value_or("") +
                                          " has no valid Playlist Persistent ID");
                continue;
            }
            playlists.push_back(playlist(p, *id, byTrackId));
        }
    }

    LibraryDatabase::Impl& d = database.impl();
    // Covers the additions and the removals together, so a failure at any step leaves the library
    // as it was before the import.
    database.transaction([&] {
        std::unordered_set<std::uint64_t> exported;
        for (const LibraryItem& item : items) {
            database.putItem(item);
            exported.insert(item.persistentId);
        }
        // Counts distinct persistent IDs: two entries with the same ID are one track, the later
        // replacing the earlier.
        report.tracks = static_cast<std::int64_t>(exported.size());
        std::vector<std::uint64_t> stale;
        {
            // Limited to items that belong to no music folder and no player source, so those
            // survive an import that doesn't list them. The IDs are collected first and removed
            // afterwards, so that the table isn't changed while the SELECT still steps through it.
            sqlite::Use s(d.statement("SELECT persistent_id FROM items WHERE root IS NULL AND from_source = 0"));
            while (s->step())
                if (!exported.contains(s->unsignedInteger(0))) stale.push_back(s->unsignedInteger(0));
        }
        for (std::uint64_t id : stale) database.removeItem(id);
        report.removed = static_cast<std::int64_t>(stale.size());
        {
            // Imported playlists are replaced as a whole. addPlaylist appends and doesn't require
            // unique IDs, so without this a second import of the same export would list each
            // playlist twice. An export without playlists thus clears the earlier imported ones.
            sqlite::Use s(d.statement("DELETE FROM playlists WHERE root IS NULL AND from_source = 0"));
            s->run();
        }
        // Passing no music folder and no source path marks the lists as imported, which lets the
        // next import's DELETE find them.
        for (const PlaylistRecord& p : playlists) d.addPlaylist(p, std::nullopt, std::nullopt);
        report.playlists = static_cast<std::int64_t>(playlists.size());
    });
    return report;
}

}  // namespace zorbits

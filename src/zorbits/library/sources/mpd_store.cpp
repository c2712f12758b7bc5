/*
 * Builds a Store from MPD's answers over one Connection. read asks for the update time and the
 * music folder first, because song paths are built on that folder, then walks the folder tree,
 * joins the two stickers to the songs by URI, and asks for the stored playlists last. Answers are
 * flat lists of key and value pairs, so a record ends only where a key that opens another one
 * appears, and the loops carry the current song or file along with them.
 */
#include "zorbits/library/sources/mpd_store.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <ctime>
#include <deque>
#include <unordered_map>

namespace zorbits::mpd {

namespace {

// Reads the digits at the front and stops at the first other character, so "1.5" gives 1. Text
// with no number in front, or one too large for 64 bits, leaves v at 0.
std::int64_t integer(std::string_view s) {
    std::int64_t v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

// "2023-04-01T12:00:00Z".
std::int64_t isoTime(const std::string& s) {
    std::tm tm{};
    if (!strptime(s.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm)) return 0;
    // The text is in UTC: timegm takes it so, where mktime would shift it by the local zone.
    return static_cast<std::int64_t>(timegm(&tm));
}

// Keys not named here are ignored, and a repeated tag overwrites the earlier one, except Date,
// where the first nonzero year stays. The length may come twice: "duration" sets it whenever it is
// usable and "Time" only fills a 0, so the finer value wins in either order: 215.4 gives 215400
// ms, Time 215 alone 215000.
void apply(Song& song, const std::string& key, const std::string& value) {
    if (key == "Title") song.title = value;
    else if (key == "Artist") song.artist = value;
    else if (key == "AlbumArtist") song.albumArtist = value;
    else if (key == "Album") song.album = value;
    else if (key == "Genre") song.genre = value;
    else if (key == "Composer") song.composer = value;
    else if (key == "ArtistSort") song.artistSort = value;
    else if (key == "AlbumArtistSort") song.albumArtistSort = value;
    else if (key == "AlbumSort") song.albumSort = value;
    else if (key == "Track") std::tie(song.track, song.trackCount) = numberAndCount(value);
    else if (key == "Disc") std::tie(song.disc, song.discCount) = numberAndCount(value);
    else if (key == "Date" && song.year == 0) song.year = integer(value.substr(0, 4));
    else if (key == "duration") {
        double d = 0;
        std::from_chars(value.data(), value.data() + value.size(), d);
        // from_chars also accepts "inf" and "nan", which llround cannot turn into a number; a text
        // that doesn't parse leaves d at 0 and the length unset.
        if (std::isfinite(d) && d > 0) song.durationMs = static_cast<std::int64_t>(std::llround(d * 1000));
    } else if (key == "Time" && song.durationMs == 0) song.durationMs = integer(value) * 1000;
    else if (key == "Last-Modified") song.modified = isoTime(value);
}

// The stickers `name` of every song that has it: URI -> value.
std::unordered_map<std::string, std::string> stickers(Connection& mpd, const char* name) {
    std::unordered_map<std::string, std::string> out;
    Pairs pairs;
    try {
        pairs = mpd.command(std::string("sticker find song \"\" ") + quote(name));
    } catch (const MpdAck& e) {
        if (e.code() == MpdAck::kNoExist) return out;  // no sticker of that name yet
        throw;
    }
    // The "file" pair comes before its sticker, so the URI is kept until the sticker arrives.
    std::string file;
    // The value comes as "rating=8"; cutting off the known prefix leaves "8", even if the value
    // has a '=' of its own.
    const std::string prefix = std::string(name) + "=";
    for (auto& [key, value] : pairs) {
        if (key == "file") file = value;
        else if (key == "sticker" && !file.empty() && value.starts_with(prefix)) out[file] = value.substr(prefix.size());
    }
    return out;
}

}  // namespace

std::pair<std::int64_t, std::int64_t> numberAndCount(std::string_view text) {
    const auto slash = text.find('/');
    // "3/12" gives {3, 12}. Without a slash, substr up to npos takes the whole text, so "3" gives
    // {3, 0}.
    return {integer(text.substr(0, slash)), slash == std::string_view::npos ? 0 : integer(text.substr(slash + 1))};
}

std::int64_t databaseUpdated(Connection& mpd) {
    for (const auto& [key, value] : mpd.command("stats"))
        if (key == "db_update") return integer(value);
    return 0;
}

std::filesystem::path musicDirectory(Connection& mpd) {
    // The server's answer goes first. A refusal, a missing key and an empty value all fall through
    // to the folder known from the address.
    try {
        for (const auto& [key, value] : mpd.command("config"))
            if (key == "music_directory" && !value.empty()) return value;
    } catch (const MpdAck&) {
        // Not a local client: only the config file can say.
    }
    if (mpd.address().musicDirectory) return *mpd.address().musicDirectory;
    throw MpdError(mpd.address().describe() + " doesn't say where its music folder is (connect through its socket, "
                                              "or give its config file a music_directory)");
}

Store read(Connection& mpd) {
    Store store;
    // Taken before the walk: if the database is updated meanwhile, the Store keeps the older time
    // and a later comparison still sees the change.
    store.dbUpdate = databaseUpdated(mpd);
    store.musicDirectory = musicDirectory(mpd);
    const auto fileOf = [&](const std::string& uri) {
        // A song outside the music folder comes as an absolute path or a file:// URI.
        if (uri.starts_with("/")) return std::filesystem::path(uri);
        return store.musicDirectory / uri;
    };

    // The empty name is the root. Folders found are queued at the back, so the walk goes level by
    // level without recursion.
    std::deque<std::string> folders{""};
    while (!folders.empty()) {
        const std::string folder = std::move(folders.front());
        folders.pop_front();
        // Pairs after a "directory" or "playlist", such as its Last-Modified, describe that entry.
        // Without this flag they would overwrite the fields of the song before it.
        bool inSong = false;
        for (auto& [key, value] : mpd.command("lsinfo " + quote(folder))) {
            if (key == "directory") {
                folders.push_back(value);
                inSong = false;
            } else if (key == "file") {
                store.songs.push_back(Song{});
                store.songs.back().uri = value;
                store.songs.back().path = fileOf(value);
                inSong = true;
            } else if (key == "playlist") {
                inSong = false;  // a playlist file in the music folder: not a song
            } else if (inSong) {
                apply(store.songs.back(), key, value);
            }
        }
    }

    const auto ratings = stickers(mpd, "rating");
    const auto counts = stickers(mpd, "playCount");
    for (Song& s : store.songs) {
        if (const auto r = ratings.find(s.uri); r != ratings.end()) {
            std::int64_t v = 0;
            const auto res = std::from_chars(r->second.data(), r->second.data() + r->second.size(), v);
            // A 0 or unreadable sticker leaves the rating absent, and one above the scale is cut
            // to it: "14" becomes 10.
            if (res.ec == std::errc() && v > 0) s.rating = std::min<std::int64_t>(v, 10);
        }
        if (const auto c = counts.find(s.uri); c != counts.end()) s.playCount = std::max<std::int64_t>(0, integer(c->second));
    }

    std::vector<std::string> names;
    for (const auto& [key, value] : mpd.command("listplaylists"))
        if (key == "playlist") names.push_back(value);
    for (const std::string& name : names) {
        Playlist p{name, {}};
        for (const auto& [key, value] : mpd.command("listplaylist " + quote(name)))
            if (key == "file" && value.find("://") == std::string::npos) p.files.push_back(fileOf(value));
        store.playlists.push_back(std::move(p));
    }
    return store;
}

}  // namespace zorbits::mpd

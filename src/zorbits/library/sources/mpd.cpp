/*
 * Presents an MPD server as a library source. Every query works out the address afresh through
 * address() and opens a short-lived connection, so a changed environment or config file takes
 * effect at the next call. present() turns a failure into false; the other queries turn MpdError
 * into SourceError, the type callers of a LibrarySource deal with. read() fetches everything into
 * an mpd::Store first and then converts that to SourceContents without the network.
 */
#include "zorbits/library/sources/mpd.h"

#include "zorbits/core/error.h"
#include "zorbits/library/sources/mpd_store.h"

#include <fmt/format.h>

#include <fstream>

namespace zorbits {

namespace {

// A short wait for the cheap questions: listing the players must not hang on one.
constexpr std::chrono::milliseconds kProbeTimeout(2000);

// The sticker_file of an MPD config, when it names one.
std::optional<std::filesystem::path> stickerFile(const std::filesystem::path& config) {
    std::ifstream in(config);
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find("sticker_file");
        // The key has to be the first thing on the line after blanks, which passes over
        // commented-out settings.
        if (at == std::string::npos || line.find_first_not_of(" \t") != at) continue;
        const auto open = line.find('"', at);
        // A missing opening quote carries npos into close, so the one test below covers both. For
        // `sticker_file "/a"` open is 13 and close 16, giving 2 characters from 14.
        const auto close = open == std::string::npos ? open : line.find('"', open + 1);
        if (close != std::string::npos) return std::filesystem::path(line.substr(open + 1, close - open - 1));
    }
    return std::nullopt;
}

}  // namespace

MpdSource::MpdSource(std::string location, GetEnv getenv) : location_(std::move(location)), getenv_(std::move(getenv)) {}

mpd::Address MpdSource::address() const {
    // An empty location has to become nullopt: an empty string would count as an address the user
    // named, and MPD_HOST would not be looked at.
    return mpd::findAddress(getenv_, location_.empty() ? std::nullopt : std::optional<std::string>(location_));
}

std::optional<std::string> MpdSource::standardLocation(const GetEnv& getenv) {
    const mpd::Address a = mpd::findAddress(getenv);
    if (!a.socket.empty()) return a.socket.native();
    // The same host:port form findAddress() takes apart, so the result can be handed to open().
    return fmt::format("{}:{}", a.host, a.port);
}

std::unique_ptr<LibrarySource> MpdSource::open(const std::string& location) {
    return std::make_unique<MpdSource>(location);
}

std::optional<std::int64_t> MpdSource::rating(std::optional<std::int64_t> stored) {
    if (!stored || *stored <= 0) return std::nullopt;
    // 7 becomes 70; a sticker above the scale, such as 12, is held at 100.
    return std::min<std::int64_t>(*stored, 10) * 10;
}

bool MpdSource::present() const {
    try {
        // The constructor returns only after MPD's greeting and, when there is a password, its
        // acceptance, so nothing more needs to be asked. A refused password is an MpdAck, which is
        // an MpdError and gives false.
        mpd::Connection c(address(), kProbeTimeout);
        return true;
    } catch (const mpd::MpdError&) {
        return false;
    }
}

std::string MpdSource::changeToken() const {
    try {
        const mpd::Address a = address();
        mpd::Connection c(a, kProbeTimeout);
        std::string token = "db_update:" + std::to_string(mpd::databaseUpdated(c));
        // The config is set only when findAddress() tied a config file to this server; for others
        // the token rests on the update time alone.
        if (a.config)
            if (auto stickers = stickerFile(*a.config)) token += "|" + fileToken(*stickers);
        return token;
    } catch (const mpd::MpdError& e) {
        throw SourceError(e.what());
    }
}

SourceCounts MpdSource::counts() const {
    try {
        mpd::Connection c(address(), kProbeTimeout);
        SourceCounts out;
        for (const auto& [key, value] : c.command("stats"))
            if (key == "songs") out.songs = std::stoll(value);
        // The answer also holds other pairs for each playlist, such as its modification time, so
        // only the "playlist" keys are counted.
        for (const auto& [key, value] : c.command("listplaylists"))
            if (key == "playlist") ++out.playlists;
        return out;
    } catch (const mpd::MpdError& e) {
        throw SourceError(e.what());
    } catch (const std::logic_error&) {
        throw SourceError(address().describe() + " answered \"stats\" with something that is not a count");
    }
}

SourceContents MpdSource::read(std::stop_token stop) const {
    mpd::Store store;
    try {
        // Uses the client's default time-out, longer than the probe's, because the whole library
        // is fetched. The connection closes at the end of the try block, before the conversion
        // starts.
        mpd::Connection c(address());
        store = mpd::read(c);
    } catch (const mpd::MpdError& e) {
        throw SourceError(e.what());
    }
    // The one place where a stop request takes effect: after the fetch and before the conversion.
    if (stop.stop_requested()) throw Cancelled();
    SourceContents out;
    // An empty tag means the tag is missing, which these optional fields express as nullopt.
    const auto text = [](const std::string& s) { return s.empty() ? std::nullopt : std::optional<std::string>(s); };
    for (const mpd::Song& s : store.songs) {
        std::optional<std::filesystem::path> file = songPath(s.path.native());
        // Songs without a local path are left out silently here; the beets source lists them as
        // problems.
        if (!file) continue;
        SourceSong song;
        song.file = std::move(*file);
        // An untitled "a/01 Intro.flac" is shown as "01 Intro".
        song.title = s.title.empty() ? s.path.stem().string() : s.title;
        song.artist = text(s.artist);
        song.albumArtist = text(s.albumArtist);
        song.album = text(s.album);
        song.sortArtist = text(s.artistSort);
        song.sortAlbumArtist = text(s.albumArtistSort);
        song.sortAlbum = text(s.albumSort);
        song.genre = s.genre;
        song.composer = s.composer;
        song.year = s.year;
        song.trackNumber = s.track;
        song.discNumber = s.disc;
        song.durationMs = s.durationMs;
        song.rating = rating(s.rating);
        song.playCount = s.playCount;
        out.songs.push_back(std::move(song));
    }
    for (const mpd::Playlist& p : store.playlists) {
        SourcePlaylist list;
        list.key = p.name;  // MPD knows its stored playlists by name
        list.name = p.name;
        // Entries pass the same songPath() as the songs, so both name a file alike. Those without
        // a local path drop out, but the playlist stays even if it ends up empty.
        for (const auto& f : p.files)
            if (auto file = songPath(f.native())) list.songs.push_back(std::move(*file));
        out.playlists.push_back(std::move(list));
    }
    return out;
}

}  // namespace zorbits

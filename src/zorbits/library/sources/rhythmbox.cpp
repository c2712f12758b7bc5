/*
 * Translates Rhythmbox's two XML files, as parsed by rhythmbox::read, into the SourceContents
 * shared by the library's sources. The constructor settles both paths, and the other methods work
 * from them without keeping any parsed data. Each read or counts therefore parses the files anew,
 * and changeToken lets a caller see beforehand whether that is worthwhile.
 */
#include "zorbits/library/sources/rhythmbox.h"

#include "zorbits/core/error.h"

#include <fmt/format.h>

#include <cmath>

namespace zorbits {

RhythmboxSource::RhythmboxSource(std::filesystem::path database) {
    std::error_code ec;
    // The playlists are looked for beside the database: the folder /x/rhythmbox gives
    // /x/rhythmbox/rhythmdb.xml and /x/rhythmbox/playlists.xml. A path that doesn't exist is taken
    // as the database file itself.
    if (std::filesystem::is_directory(database, ec)) database /= "rhythmdb.xml";
    files_ = rhythmbox::StoreFiles{database, database.parent_path() / "playlists.xml"};
}

std::optional<std::string> RhythmboxSource::standardLocation(const GetEnv& getenv) {
    return rhythmbox::StoreFiles::inDataHome(environment::dataHome(getenv)).database.native();
}

std::unique_ptr<LibrarySource> RhythmboxSource::open(const std::string& location) {
    return std::make_unique<RhythmboxSource>(location);
}

std::optional<std::int64_t> RhythmboxSource::rating(double stars) {
    // Written as a negation so that NaN, for which every comparison is false, also counts as
    // unrated.
    if (!(stars > 0)) return std::nullopt;
    // 3.5 stars give 70. The lower bound keeps a tiny rating from rounding to 0: 0.01 stars give
    // 0.2, which becomes 1.
    return std::clamp<std::int64_t>(std::llround(stars * 20), 1, 100);
}

bool RhythmboxSource::present() const {
    std::error_code ec;
    return std::filesystem::is_regular_file(files_.database, ec);
}

std::string RhythmboxSource::changeToken() const {
    if (!present()) throw SourceError(fmt::format("Rhythmbox's library at {} isn't there.", files_.database.string()));
    // The automatic playlists that look back in time change with the day, not the files.
    const auto day = std::chrono::duration_cast<std::chrono::hours>(std::chrono::system_clock::now().time_since_epoch()).count() / 24;
    // The day is counted in UTC, so the token changes at midnight UTC even when both files are
    // untouched.
    return fileToken(files_.database) + "|" + fileToken(files_.playlists) + "|" + std::to_string(day);
}

SourceCounts RhythmboxSource::counts() const {
    // A full read, so that the numbers match what read would deliver, songs and playlists left out
    // included in neither.
    const SourceContents c = read();
    return SourceCounts{static_cast<std::int64_t>(c.songs.size()), static_cast<std::int64_t>(c.playlists.size())};
}

SourceContents RhythmboxSource::read(std::stop_token stop) const {
    rhythmbox::Store store;
    try {
        store = rhythmbox::read(files_, std::chrono::system_clock::now());
    } catch (const rhythmbox::StoreError& e) {
        throw SourceError(e.what());
    }
    // The parser takes no stop token, so a stop request made while it runs takes effect only here.
    if (stop.stop_requested()) throw Cancelled();
    SourceContents out;
    out.songs.reserve(store.songs.size());
    const auto text = [](const std::string& s) { return s.empty() ? std::nullopt : std::optional<std::string>(s); };
    for (const rhythmbox::Song& s : store.songs) {
        std::optional<std::filesystem::path> file = songPath(s.location);
        if (!file) continue;  // the reader keeps local files only
        SourceSong song;
        song.file = std::move(*file);
        song.title = s.title;
        song.artist = text(s.artist);
        song.albumArtist = text(s.albumArtist);
        song.album = text(s.album);
        song.sortArtist = text(s.artistSortName);
        song.sortAlbumArtist = text(s.albumArtistSortName);
        song.sortAlbum = text(s.albumSortName);
        song.genre = s.genre;
        song.composer = s.composer;
        song.year = s.year();
        song.trackNumber = s.trackNumber;
        song.discNumber = s.discNumber;
        // Seconds become milliseconds: 215 gives 215000.
        song.durationMs = s.duration * 1000;
        song.rating = rating(s.rating);
        song.playCount = s.playCount;
        // Zero means there is no such time; it stays absent and doesn't turn into a date in 1970.
        if (s.lastPlayed > 0) song.lastPlayed = static_cast<double>(s.lastPlayed);
        if (s.firstSeen > 0) song.added = static_cast<double>(s.firstSeen);
        out.songs.push_back(std::move(song));
    }
    for (rhythmbox::Playlist& p : store.playlists) {
        SourcePlaylist list;
        // Rhythmbox names its playlists uniquely and knows them by name.
        list.key = (p.automatic ? "automatic:" : "static:") + p.name;
        list.name = p.name;
        list.smart = p.automatic;
        // Entries go through the same songPath as the songs above, so the two agree on a file's
        // path. Those without a local file drop out and the rest keep their order.
        for (const auto& f : p.files)
            if (auto file = songPath(f.native())) list.songs.push_back(std::move(*file));
        out.playlists.push_back(std::move(list));
    }
    // An automatic playlist that can't be evaluated doesn't fail the read; it is reported by name
    // beside the rest.
    for (const auto& u : store.unsupported)
        out.problems.push_back(fmt::format("the automatic playlist {} was left out: {}", u.name, u.reason));
    return out;
}

}  // namespace zorbits

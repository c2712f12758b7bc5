/*
 * Turns artists and playlists as the user types them into entries of a stored selection, and
 * measures what a selection covers. Artists are kept by name and playlists by pid. Additions are
 * matched against the library snapshot, while removals look at the stored entries first, so they
 * can work without a library. editSelection applies everything to its own copy of the settings and
 * returns it at the end, so an error thrown halfway leaves the caller's selection as it was.
 */
#include "zorbits/app/selection.h"

#include "zorbits/app/user_error.h"
#include "zorbits/app/plural.h"
#include "zorbits/core/error.h"
#include "zorbits/core/text.h"
#include "zorbits/planner/sync_planner.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

namespace zorbits::app {

namespace {

bool sameIgnoringCase(std::string_view a, std::string_view b) { return lowercased(a) == lowercased(b); }

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    // The separator depends on there being text already, so the first part gets none.
    for (const auto& part : parts) out += (out.empty() ? "" : ", ") + part;
    return out;
}

// The stored entry the user means: the exact text, else the one equal ignoring case.
std::optional<std::string> storedEntry(const std::vector<std::string>& stored, const std::string& typed) {
    // The exact text wins first: with "Abba" and "ABBA" both stored, typing "ABBA" means that
    // entry and is not ambiguous.
    if (std::find(stored.begin(), stored.end(), typed) != stored.end()) return typed;
    std::optional<std::string> found;
    for (const auto& entry : stored) {
        if (!sameIgnoringCase(entry, typed)) continue;
        // A second entry equal ignoring case gives the same answer as no match: "abba" picks
        // neither "Abba" nor "ABBA".
        if (found) return std::nullopt;
        found = entry;
    }
    return found;
}

// False when the value was there already.
bool addOnce(std::vector<std::string>& list, const std::string& value) {
    if (std::find(list.begin(), list.end(), value) != list.end()) return false;
    list.push_back(value);
    return true;
}

// Erases every copy, so a value stored twice does not stay selected after its removal.
void removeAll(std::vector<std::string>& list, const std::string& value) { std::erase(list, value); }

// Returns the caller's own library, not a copy, so the reference lasts as long as that object
// does.
const MusicLibrary& needLibrary(const MusicLibrary* library) {
    if (!library) throw UserError("The library can't be read, so names can't be matched.");
    return *library;
}

// Counts the pids the playlist lists, without looking them up in the library's tracks.
std::string playlistSongs(const LibraryPlaylist& playlist) {
    return counted(static_cast<std::int64_t>(playlist.trackPids.size()), "song");
}

}  // namespace

std::vector<LibraryArtist> selectableArtists(const MusicLibrary& library) {
    // Every name the selection matches, with the songs that name selects: a song counts
    // under its listed artist and, when that is another name, under its own artist too.
    std::map<std::string, std::int64_t> counts;
    // A song listed under "Miles Davis" whose own artist is "John Coltrane" adds one to each name,
    // so the counts can sum to more than the number of songs. With both names equal it adds one
    // only.
    for (const auto& [pid, track] : library.tracks) {
        const std::string& listed = track.listedArtist();
        if (!listed.empty()) ++counts[listed];
        if (!track.artist.empty() && track.artist != listed) ++counts[track.artist];
    }
    std::vector<LibraryArtist> out;
    out.reserve(counts.size());
    // The map iterates in key order, which gives the result its order by name. Names that differ
    // only in case stay separate entries.
    for (auto& [name, count] : counts) out.push_back(LibraryArtist{name, count});
    return out;
}

LibraryArtist matchArtist(const MusicLibrary& library, const std::string& typed) {
    const auto artists = selectableArtists(library);
    for (const auto& artist : artists)
        if (artist.name == typed) return artist;
    std::vector<LibraryArtist> matches;
    for (const auto& artist : artists)
        if (sameIgnoringCase(artist.name, typed)) matches.push_back(artist);
    // A single match is taken with the library's spelling; several remain possible because the
    // entries are distinct by exact name.
    if (matches.size() == 1) return matches.front();
    if (matches.empty())
        throw UserError(fmt::format(
            "No artist called {} in the library. `zorbits library show --artists` lists them.", typed));
    std::vector<std::string> names;
    for (const auto& artist : matches) names.push_back(artist.name);
    throw UserError(fmt::format("Several artists match {} ({}). Type the name exactly.", typed, joined(names)));
}

// The result refers into library.playlists, so it must not be used after the library is changed or
// destroyed.
const LibraryPlaylist& matchPlaylist(const MusicLibrary& library, const std::string& typed) {
    // Text shaped like a pid that no playlist has goes on to the name match, so a playlist with
    // such a name can still be found.
    if (isPid(typed))
        for (const auto& playlist : library.playlists)
            if (playlist.pid == typed) return playlist;
    std::vector<const LibraryPlaylist*> matches;
    // One condition covers both names, so a playlist matching by both is collected once and does
    // not look ambiguous.
    for (const auto& playlist : library.playlists)
        if (sameIgnoringCase(playlist.name, typed) || sameIgnoringCase(playlist.displayName(), typed))
            matches.push_back(&playlist);
    if (matches.size() == 1) return *matches.front();
    if (matches.empty())
        throw UserError(fmt::format(
            "No playlist called {} in the library. `zorbits library show --playlists` lists them.", typed));
    std::vector<std::string> candidates;
    // The ids are shown because typing one of them takes the pid branch above, which tells
    // playlists of the same name apart.
    for (const auto* playlist : matches) candidates.push_back(playlist->pid + " " + playlist->displayName());
    throw UserError(
        fmt::format("Several playlists are called {} ({}). Pick one by id.", typed, joined(candidates)));
}

SelectionChange editSelection(SyncSettings current, const SelectionRequest& request, const MusicLibrary* library) {
    SelectionChange change;
    SyncSettings& s = current;
    // Clearing comes before the switch and the edits, so one request can replace the selection:
    // clear plus one added artist leaves just that artist.
    if (request.clear) {
        s = SyncSettings{};
        change.notes.push_back("Cleared the selection.");
    }
    // An absent value leaves the switch alone; a present false turns it off.
    if (request.entireLibrary) {
        s.entireLibrary = *request.entireLibrary;
        change.notes.push_back(s.entireLibrary ? "Syncing the entire library." : "Not syncing the entire library.");
    }
    for (const SelectionEdit& edit : request.edits) {
        switch (edit.kind) {
        case SelectionEdit::Kind::addArtist: {
            const LibraryArtist artist = matchArtist(needLibrary(library), edit.typed);
            // The library's spelling is stored, not the typed one: "miles davis" is kept as "Miles
            // Davis", and typing it again finds it already selected.
            if (addOnce(s.artists, artist.name))
                change.notes.push_back(
                    fmt::format("Added artist {} ({}).", artist.name, counted(artist.songCount, "song")));
            else
                change.notes.push_back(fmt::format("Artist {} is already selected.", artist.name));
            break;
        }
        case SelectionEdit::Kind::removeArtist: {
            // Only the stored names are consulted, so an artist that has left the library can
            // still be removed.
            const auto stored = storedEntry(s.artists, edit.typed);
            if (!stored) throw UserError(fmt::format("The selection has no artist called {}.", edit.typed));
            removeAll(s.artists, *stored);
            change.notes.push_back(fmt::format("Removed artist {}.", *stored));
            break;
        }
        case SelectionEdit::Kind::addPlaylist: {
            const LibraryPlaylist& playlist = matchPlaylist(needLibrary(library), edit.typed);
            if (addOnce(s.playlistIds, playlist.pid))
                change.notes.push_back(fmt::format("Added playlist {} ({}, {}).", playlist.displayName(), playlist.pid,
                                                   playlistSongs(playlist)));
            else
                change.notes.push_back(fmt::format("Playlist {} is already selected.", playlist.displayName()));
            break;
        }
        case SelectionEdit::Kind::removePlaylist: {
            // A stored id, even of a playlist the library no longer has; else a name.
            std::string pid = edit.typed;
            std::string shown = edit.typed;
            // The library is needed only when the typed text is not itself a stored pid.
            if (std::find(s.playlistIds.begin(), s.playlistIds.end(), pid) == s.playlistIds.end()) {
                const LibraryPlaylist& playlist = matchPlaylist(needLibrary(library), edit.typed);
                pid = playlist.pid;
                shown = playlist.displayName();
            }
            // A name may match a library playlist that was never selected, so the pid found is
            // checked again.
            if (std::find(s.playlistIds.begin(), s.playlistIds.end(), pid) == s.playlistIds.end())
                throw UserError(fmt::format("The selection has no playlist {}.", shown));
            removeAll(s.playlistIds, pid);
            change.notes.push_back(fmt::format("Removed playlist {}.", shown));
            break;
        }
        }
    }
    // Reached only when no edit threw.
    change.settings = std::move(s);
    return change;
}

std::string selectionSummary(const SyncSettings& settings) {
    // The switch hides the lists, which may still hold artists and playlists.
    if (settings.entireLibrary) return "entire library";
    std::vector<std::string> parts;
    if (!settings.artists.empty()) parts.push_back(counted(static_cast<std::int64_t>(settings.artists.size()), "artist"));
    if (!settings.playlistIds.empty())
        parts.push_back(counted(static_cast<std::int64_t>(settings.playlistIds.size()), "playlist"));
    return parts.empty() ? "nothing selected" : joined(parts);
}

SelectionSize selectionSize(const MusicLibrary& library, const SyncSettings& settings, std::stop_token stop) {
    SelectionSize size;
    for (const std::string& pid : library.selectedPids(settings)) {
        // Checked before each look at the disk, so a stop waits for at most one file.
        if (stop.stop_requested()) throw Cancelled();
        // Counted before the lookups: of three songs, one without a readable file, the size says 3
        // songs and the bytes of the other two.
        ++size.songs;
        const auto track = library.tracks.find(pid);
        if (track == library.tracks.end()) continue;
        if (const auto info = SyncPlanner::diskFileInfo(track->second.fileURL)) size.bytes += info->size;
    }
    return size;
}

}  // namespace zorbits::app

// zorbits __names phones|artists|playlists|genres|orders: the names the bash completion
// offers, one a line: the paired phones, the artists `select --artist` takes, the
// playlists, the library's genres, the fill's orders. Hidden from
// the help and the man page; prints nothing where there is nothing (no store, no library)
// and never fails, so a completion never shows an error.
#include "cli/context.h"
#include "zorbits/app/selection.h"
#include "zorbits/core/outside_text.h"
#include "zorbits/library/database.h"
#include "zorbits/library/reader.h"
#include "zorbits/pairing/pairing_store.h"
#include "zorbits/sync/fill.h"

#include <memory>
#include <set>
#include <string>

namespace zorbits::cli {

namespace {

std::set<std::string> namesOf(const Context& context, const std::string& kind) {
    std::set<std::string> names;
    if (kind == "phones") {
        for (const PairedPhone& phone : PairingStore::commandLine(context.env.getenv)->phones())
            names.insert(phone.name);
        return names;
    }
    if (kind == "orders") {
        for (const FillOrder order : {FillOrder::highestRated, FillOrder::mostPlayed, FillOrder::recentlyAdded,
                                      FillOrder::longestUnplayed, FillOrder::shuffle})
            names.insert(std::string(Fill::orderName(order)));
        return names;
    }
    std::error_code ec;
    if (!std::filesystem::exists(context.libraryPath(), ec)) return names;
    const LibraryDatabase database(context.libraryPath(), LibraryDatabase::Mode::readOnly);
    const MusicLibrary library = loadMusicLibrary(database, context.env.stop, Convertible::keep);
    if (kind == "artists")
        for (const LibraryArtist& artist : app::selectableArtists(library)) names.insert(artist.name);
    if (kind == "playlists")
        for (const LibraryPlaylist& playlist : library.playlists) names.insert(playlist.name);
    if (kind == "genres")
        for (const auto& [pid, track] : library.tracks)
            if (!track.meta.genre.empty()) names.insert(track.meta.genre);
    return names;
}

int printNames(Context& context, const std::string& kind) {
    try {
        for (const std::string& name : namesOf(context, kind))
            if (name.find('\n') == std::string::npos) context.env.out << escapedControls(name) << '\n';
    } catch (const std::exception&) {
        // Nothing to offer.
    }
    return kExitOk;
}

}  // namespace

void addNamesCommand(CLI::App& app, Context& context) {
    auto kind = std::make_shared<std::string>();
    CLI::App* names = app.add_subcommand(kNamesCommand, "The names the bash completion offers");
    names->group("");  // hidden
    names->add_option("KIND", *kind, "phones, artists, playlists, genres or orders")
        ->required()
        ->check(CLI::IsMember({"phones", "artists", "playlists", "genres", "orders"}));
    names->callback([&context, kind] { context.action = [&context, kind] { return printNames(context, *kind); }; });
}

}  // namespace zorbits::cli

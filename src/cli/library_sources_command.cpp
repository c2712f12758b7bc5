// zorbits library sources [--json] | use KIND [PATH] | forget-source
#include "cli/context.h"
#include "zorbits/app/library_sources.h"
#include "zorbits/app/plural.h"
#include "zorbits/core/utf8.h"
#include "zorbits/library/database.h"
#include "zorbits/library/sources/registry.h"
#include "zorbits/library/sources/source_sync.h"

#include <fmt/format.h>

#include <memory>
#include <string>

namespace zorbits::cli {

using app::counted;

namespace {

// Lists the music players' libraries found on this computer, takes one of them as the library's
// source, or drops it again. Parsing only puts an action into the context; the handler runs later
// and returns an exit code or throws. Listing and dropping both ask chosenOf, which answers
// nothing while there is no database file and otherwise opens it read-only just for the question.
// Taking a source leaves the work to useLibrarySource and prints the report it returns.
std::optional<ChosenSource> chosenOf(const Context& context) {
    std::error_code ec;
    if (!std::filesystem::exists(context.libraryPath(), ec)) return std::nullopt;
    return chosenSource(LibraryDatabase(context.libraryPath(), LibraryDatabase::Mode::readOnly));
}

// Joins two separate answers: the choice stored in the database and what a scan finds now. Either
// can be empty without the other, so both are looked at before saying what is in use.
int sources(Context& context, bool json) {
    const std::optional<ChosenSource> chosen = chosenOf(context);
    const std::vector<FoundSource> found = findSources(context.env.getenv);
    // Kind and location must both match, so two libraries of the same player are told apart.
    // Locations are compared as text: the same folder spelled in another way counts as a different
    // one.
    const auto inUse = [&](SourceKind kind, const std::string& location) {
        return chosen && chosen->kind == kind && chosen->location == location;
    };
    if (json) {
        Json list = Json::array();
        for (const FoundSource& f : found) {
            Json entry = {{"kind", kindName(f.kind)}, {"player", playerName(f.kind)}, {"location", f.location},
                          {"inUse", inUse(f.kind, f.location)}};
            // Counts that aren't known are left out rather than written as 0, so a script can tell
            // an unread library from an empty one.
            if (f.counts) {
                entry["songs"] = f.counts->songs;
                entry["playlists"] = f.counts->playlists;
            }
            if (f.error) entry["error"] = *f.error;
            list.push_back(std::move(entry));
        }
        Json out = {{"found", list}};
        // This "inUse" is an object taken from the stored choice, so it is there even when the
        // scan didn't find that place; the "inUse" of an entry is a plain true or false.
        if (chosen) out["inUse"] = {{"kind", kindName(chosen->kind)}, {"location", chosen->location}};
        context.printJson(out);
        return kExitOk;
    }
    std::ostream& out = context.env.out;
    if (found.empty()) out << "No music player's library was found on this computer.\n";
    for (const FoundSource& f : found) {
        out << fmt::format("{} ({}): {}", playerName(f.kind), kindName(f.kind), f.location);
        if (f.counts) out << fmt::format(", {}, {}", counted(f.counts->songs, "song"), counted(f.counts->playlists, "playlist"));
        if (f.error) out << fmt::format(" ({})", *f.error);
        if (inUse(f.kind, f.location)) out << " [in use]";
        out << '\n';
    }
    if (chosen) {
        // A source in use that the scan missed, such as one given by PATH, has had no line above
        // with the "[in use]" mark, so it gets a line of its own.
        const bool listed = std::any_of(found.begin(), found.end(),
                                        [&](const FoundSource& f) { return inUse(f.kind, f.location); });
        if (!listed) out << fmt::format("In use: {} at {}\n", playerName(chosen->kind), chosen->location);
    } else {
        out << "The library takes no player's library. Choose one with `zorbits library use KIND [PATH]`.\n";
    }
    return kExitOk;
}

int use(Context& context, const std::string& kindText, const std::string& location) {
    const std::optional<SourceKind> kind = kindNamed(kindText);
    // An unknown kind is a typing error, thrown before the database path is used.
    if (!kind) throw UsageError(fmt::format("{} is no player Zorbits knows: rhythmbox, strawberry, clementine, beets or mpd.", kindText));
    // Declared outside the try so that the report can be printed after it.
    app::UsedSource used;
    try {
        used = app::useLibrarySource(context.libraryPath(), *kind, location, context.env.getenv, context.env.stop);
    } catch (const SourceError& e) {
        throw CommandError(e.what());
    }
    const SourceReadReport& report = used.report;
    std::ostream& out = context.env.out;
    out << fmt::format("The library now takes {}'s library at {}: {} added, {} updated, {} unchanged, {} removed, {}.\n",
                       playerName(*kind), used.location, report.added, report.updated, report.unchanged,
                       report.removed, counted(report.playlists, "playlist"));
    // Problems met while reading are listed under the totals and don't change the exit code: the
    // source has been taken all the same.
    for (const std::string& problem : report.problems) out << "  " << problem << '\n';
    return kExitOk;
}

int forgetSourceCommand(Context& context) {
    std::error_code ec;
    // Asked first through a read-only opening, so the database is opened in its default mode only
    // when there is a source to forget.
    if (!std::filesystem::exists(context.libraryPath(), ec) || !chosenOf(context))
        throw CommandError("The library takes no player's library.");
    LibraryDatabase database(context.libraryPath());
    const std::optional<ForgottenSource> forgotten = forgetSource(database);
    // chosenOf looked through an earlier opening of its own, so the source may have gone since;
    // forgetSource has the last word.
    if (!forgotten) throw CommandError("The library takes no player's library.");
    context.env.out << fmt::format(
        "The library no longer takes {}'s library: {} and {} left it (the player's library is untouched).\n",
        playerName(forgotten->source.kind), counted(forgotten->songs, "song"), counted(forgotten->playlists, "playlist"));
    return kExitOk;
}

}  // namespace

void addLibrarySourceCommands(CLI::App& library, Context& context) {
    // The parser writes into this value after the function has returned. The callback and the
    // action share ownership of it, while the context is held by reference and must outlive both.
    auto json = std::make_shared<bool>(false);
    CLI::App* sourcesCommand = library.add_subcommand(
        "sources", "List the music players' libraries found on this computer, and the one the library takes");
    sourcesCommand->add_flag("--json", *json, "Print JSON for scripts");
    sourcesCommand->callback([&context, json] { context.action = [&context, json] { return sources(context, *json); }; });

    auto kind = std::make_shared<std::string>();
    auto location = std::make_shared<std::string>();
    CLI::App* useCommand = library.add_subcommand(
        "use", "Take the songs, ratings, play counts and playlists of a music player's library, and read it now");
    useCommand->add_option("KIND", *kind, "rhythmbox, strawberry, clementine, beets or mpd")->required();
    // Not required: when it isn't typed, use() gets an empty string.
    useCommand->add_option("PATH", *location, "Where its library is, when not in the player's standard place");
    useCommand->callback([&context, kind, location] {
        context.action = [&context, kind, location] { return use(context, *kind, *location); };
    });

    CLI::App* forgetCommand = library.add_subcommand(
        "forget-source", "Stop taking the player's library: the songs only it listed leave the library");
    forgetCommand->callback([&context] { context.action = [&context] { return forgetSourceCommand(context); }; });
}

}  // namespace zorbits::cli

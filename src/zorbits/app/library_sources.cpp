/*
 * Reports which player libraries were found and which one is chosen, and switches to another.
 * sourceChoices opens the library database read-only and turns a SourceError from the chosen
 * source into text for display. useLibrarySource lets such errors reach its caller, and checks the
 * source before it opens the database for writing.
 */
#include "zorbits/app/library_sources.h"

#include "zorbits/library/database.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <system_error>

namespace zorbits::app {

SourceChoices sourceChoices(const std::filesystem::path& library, const GetEnv& getenv) {
    SourceChoices out;
    std::error_code ec;
    // With the error code, a path that cannot be examined counts as no library instead of
    // throwing, and chosen stays empty.
    if (std::filesystem::exists(library, ec))
        out.chosen = chosenSource(LibraryDatabase(library, LibraryDatabase::Mode::readOnly));
    out.found = findSources(getenv);
    // A chosen source that the search did not find gets an entry of its own, so it is still shown.
    if (out.chosen && std::none_of(out.found.begin(), out.found.end(),
                                   [&](const FoundSource& f) { return out.inUse(f); })) {
        FoundSource elsewhere{out.chosen->kind, out.chosen->location, std::nullopt, std::nullopt};
        try {
            const std::unique_ptr<LibrarySource> source = openSource(out.chosen->kind, out.chosen->location, getenv);
            // Thrown to be caught just below, so a missing library and an unreadable one both end
            // up in the error field.
            if (!source->present())
                throw SourceError(fmt::format("{}'s library isn't at {}", playerName(out.chosen->kind),
                                              out.chosen->location));
            elsewhere.counts = source->counts();
        } catch (const SourceError& e) {
            elsewhere.error = e.what();
        }
        out.chosenElsewhere = std::move(elsewhere);
    }
    return out;
}

UsedSource useLibrarySource(const std::filesystem::path& library, SourceKind kind, const std::string& location,
                            const GetEnv& getenv, std::stop_token stop) {
    std::string where = location;
    // A relative path would change meaning with the working directory: "Music/../Library" used in
    // /data becomes /data/Library. An empty location and an mpd one are passed on as given.
    if (!where.empty() && where.front() != '/' && kind != SourceKind::mpd)
        where = std::filesystem::absolute(where).lexically_normal().native();
    const std::unique_ptr<LibrarySource> source = openSource(kind, where, getenv);
    if (!source->present()) throw SourceError(fmt::format("{}'s library isn't at {}.", playerName(kind), source->location()));
    source->counts();  // a store that cannot be read is told before a library is made for it
    LibraryDatabase database(library);
    SourceReadReport report = useSource(database, *source, std::move(stop));
    // Reports the source's own location, since the one passed in may be empty.
    return UsedSource{kind, source->location(), std::move(report)};
}

}  // namespace zorbits::app

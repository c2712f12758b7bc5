/*
 * Keeps one table of players, with a function for the standard place of each store and one that
 * makes its reader. openSource looks up a single row, while findSources goes through them in table
 * order, so a new row reaches both.
 */
#include "zorbits/library/sources/registry.h"

#include "zorbits/library/sources/beets.h"
#include "zorbits/library/sources/mpd.h"
#include "zorbits/library/sources/rhythmbox.h"
#include "zorbits/library/sources/strawberry.h"

#include <fmt/format.h>

namespace zorbits {

const std::vector<SourceKindInfo>& sourceKinds() {
    // Built on the first call and kept until the program ends, so the references handed out by
    // sourceKind stay valid.
    static const std::vector<SourceKindInfo> kinds{
        {SourceKind::rhythmbox, RhythmboxSource::standardLocation, RhythmboxSource::open},
        {SourceKind::strawberry, StrawberrySource::standardStrawberry, StrawberrySource::openStrawberry},
        {SourceKind::clementine, StrawberrySource::standardClementine, StrawberrySource::openClementine},
        {SourceKind::beets, BeetsSource::standardLocation, BeetsSource::open},
        {SourceKind::mpd, MpdSource::standardLocation, MpdSource::open},
    };
    return kinds;
}

const SourceKindInfo& sourceKind(SourceKind kind) {
    for (const SourceKindInfo& info : sourceKinds())
        if (info.kind == kind) return info;
    throw std::invalid_argument("unknown source kind");
}

std::unique_ptr<LibrarySource> openSource(SourceKind kind, const std::string& location, const GetEnv& getenv) {
    const SourceKindInfo& info = sourceKind(kind);
    if (!info.open) throw SourceError(fmt::format("Zorbits can't read {}'s library yet.", playerName(kind)));
    // A location the caller names goes to the reader unchecked; whether a store is there shows
    // only when the reader is used.
    if (!location.empty()) return info.open(location);
    std::optional<std::string> standard = info.standardLocation ? info.standardLocation(getenv) : std::nullopt;
    if (!standard)
        throw SourceError(fmt::format("{} keeps its library in no standard place: name it.", playerName(kind)));
    return info.open(*standard);
}

std::vector<FoundSource> findSources(const GetEnv& getenv) {
    std::vector<FoundSource> out;
    for (const SourceKindInfo& info : sourceKinds()) {
        if (!info.open || !info.standardLocation) continue;
        const std::optional<std::string> location = info.standardLocation(getenv);
        if (!location) continue;
        // A standard place may be only where a store would be: Rhythmbox's is given whether or not
        // the file exists. The reader's present() decides.
        const std::unique_ptr<LibrarySource> source = info.open(*location);
        if (!source->present()) continue;
        FoundSource found{info.kind, source->location(), std::nullopt, std::nullopt};
        // A store that is there but can't be counted stays in the list with its reason, and the
        // search goes on to the next player.
        try {
            found.counts = source->counts();
        } catch (const SourceError& e) {
            found.error = e.what();
        }
        out.push_back(std::move(found));
    }
    return out;
}

}  // namespace zorbits

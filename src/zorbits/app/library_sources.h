// The players' libraries as both front ends offer them: those found on this computer with
// their counts beside the one the library takes, and the choosing of one, checked before a
// library database is made for it.
//
// Synchronous (a store is counted, a daemon asked), meant for a background thread; any
// thread.
#pragma once

#include "zorbits/core/environment.h"
#include "zorbits/library/sources/registry.h"
#include "zorbits/library/sources/source_sync.h"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zorbits::app {

struct SourceChoices {
    // The players whose store is at its standard place, counted (findSources).
    std::vector<FoundSource> found;
    // The one the library takes; absent without a library or a player.
    std::optional<ChosenSource> chosen;
    // The chosen one as counted now, when it is not among `found` (a store the user named).
    std::optional<FoundSource> chosenElsewhere;

    bool inUse(const FoundSource& source) const {
        return chosen && chosen->kind == source.kind && chosen->location == source.location;
    }
};

// Throws LibraryDatabaseError when the library database cannot be read.
SourceChoices sourceChoices(const std::filesystem::path& library, const GetEnv& getenv);

struct UsedSource {
    SourceKind kind = SourceKind::strawberry;
    std::string location;  // as the reader names it (the standard place filled in)
    SourceReadReport report;
};

// Makes the player's store at `location` (its standard place when empty; a relative path is
// taken from the working folder) the library's source and reads it. The store is checked
// (there, readable) before the library database is opened, so a mistyped path makes no
// library. Throws SourceError naming the store (nothing changes then), LibraryDatabaseError,
// Cancelled.
UsedSource useLibrarySource(const std::filesystem::path& library, SourceKind kind, const std::string& location,
                            const GetEnv& getenv, std::stop_token stop = {});

}  // namespace zorbits::app

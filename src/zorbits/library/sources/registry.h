// The players Zorbits can take a library from, in one table: for each kind, where its
// store is on this computer when the user names none, and how its reader is made. A kind
// whose reader is not built yet has no opener and is listed as not supported.
//
// Pure functions of the environment lookup; any thread.
#pragma once

#include "zorbits/library/sources/source.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorbits {

struct SourceKindInfo {
    SourceKind kind;
    // The store's standard place for this user, from the environment and the player's
    // own configuration; nothing when the player has none.
    std::optional<std::string> (*standardLocation)(const GetEnv& getenv) = nullptr;
    // The reader of the store at `location`; null while Zorbits cannot read this player.
    std::unique_ptr<LibrarySource> (*open)(const std::string& location) = nullptr;
};

// The five, in the order they are listed to the user.
const std::vector<SourceKindInfo>& sourceKinds();
const SourceKindInfo& sourceKind(SourceKind kind);

// The reader of the store at `location` (the standard one when empty). Throws SourceError
// when Zorbits cannot read this player, or it has no standard place and none is given.
std::unique_ptr<LibrarySource> openSource(SourceKind kind, const std::string& location, const GetEnv& getenv);

// A player's store as found on this computer.
struct FoundSource {
    SourceKind kind;
    std::string location;
    std::optional<SourceCounts> counts;  // absent when error is set
    std::optional<std::string> error;    // why it could not be counted
};

// The players whose store is at its standard place, in sourceKinds() order, counted.
std::vector<FoundSource> findSources(const GetEnv& getenv);

}  // namespace zorbits

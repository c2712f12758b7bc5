// The library of Strawberry and of Clementine, the player it grew from: one SQLite file
// each ($XDG_DATA_HOME/strawberry/strawberry/strawberry.db,
// $XDG_CONFIG_HOME/Clementine/clementine.db) with the same shape: `songs` (the file as a
// file:// URL in `url`, Clementine's `filename`; `rating` 0-1 with -1 for unrated,
// `playcount`, `skipcount`, `lastplayed` in seconds, -1 for never; `length` in
// nanoseconds), `playlists` and `playlist_items` (an item of the collection by its row id,
// any other by its URL).
//
// Read in slices of rows, each its own short read transaction: the player, which keeps the
// file in the rollback journal, is never kept waiting to write for longer than one slice.
// A song that changes between two slices is read as it stood in its own slice; the change
// token taken before the read makes the next read see what changed meanwhile.
//
// Any thread, one call at a time.
#pragma once

#include "zorbits/library/sources/source.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace zorbits {

class StrawberrySource final : public LibrarySource {
public:
    // kind: strawberry or clementine.
    StrawberrySource(SourceKind kind, std::filesystem::path file);

    SourceKind kind() const override { return kind_; }
    std::string location() const override { return file_.native(); }
    bool present() const override;
    std::string changeToken() const override;
    SourceCounts counts() const override;
    SourceContents read(std::stop_token stop = {}) const override;

    static std::optional<std::string> standardStrawberry(const GetEnv& getenv);
    static std::optional<std::string> standardClementine(const GetEnv& getenv);
    static std::unique_ptr<LibrarySource> openStrawberry(const std::string& location);
    static std::unique_ptr<LibrarySource> openClementine(const std::string& location);

    // The player's rating (0-1, -1 or absent for unrated) on the 0-100 scale; absent for
    // unrated, and for a value that is no rating at all (NaN, out of range).
    static std::optional<std::int64_t> rating(std::optional<double> stored);
    // The other way round: a rating of 1-100 as the player stores it; unrated (0 or absent)
    // as -1.
    static double storedRating(std::optional<std::int64_t> rating);

private:
    SourceKind kind_;
    std::filesystem::path file_;
};

}  // namespace zorbits

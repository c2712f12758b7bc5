// Writing the phone's plays, skips and ratings into the player whose library the library
// takes (library/sources/source_sync.h), beside the library database: one PlayerWriter per
// player Zorbits writes to, made from the chosen source by playerWriter.
//
// A writer writes a whole batch or nothing, and never edits a store its program holds open:
// while the player runs it refuses the batch with ZorbitsError::musicApp ("... close
// Strawberry first"), which the statistics pass reports and tries again next sync. Where the
// store can keep it, the phone's cursor is written in the same transaction as the changes,
// so a crash between the player's write and the cursor's never counts a play twice. Audio
// files are never touched.
//
// Ownership: a writer is made per batch and used from one thread.
#pragma once

#include "zorbits/core/environment.h"
#include "zorbits/library/sources/source_sync.h"
#include "zorbits/stats/stat_change.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zorbits {

// One folded change with the file of its song, by which the player knows it.
struct PlayerChange {
    StatChange change;
    std::filesystem::path file;
};

class PlayerWriter {
public:
    virtual ~PlayerWriter() = default;
    // Writes the changes of the songs the player has, and `writtenThrough` as the phone's
    // cursor where the store keeps one; returns the files the player does not have. Throws
    // ZorbitsError::musicApp: the player runs, its store is locked or damaged.
    virtual std::set<std::filesystem::path> write(const std::vector<PlayerChange>& changes,
                                                  std::chrono::system_clock::time_point now, const std::string& phoneId,
                                                  std::optional<std::int64_t> writtenThrough) = 0;
    // The phone's cursor as the store keeps it; absent when it keeps none. Throws
    // ZorbitsError::musicApp when the store cannot be read.
    virtual std::optional<std::int64_t> writtenThrough(const std::string& phoneId) = 0;
};

// The writer of the chosen player; null when Zorbits writes nothing into that player (the
// library database alone then takes the phone's listening).
std::unique_ptr<PlayerWriter> playerWriter(const ChosenSource& source, const GetEnv& getenv);

// Whether the program `name` runs for this user with `store` open, or owns `busName` on the
// session bus of `getenv`'s DBUS_SESSION_BUS_ADDRESS (empty: not asked): the signs that a
// player is running, so that its store must not be written.
bool playerRunning(const std::filesystem::path& store, const std::string& busName, const GetEnv& getenv);

// The player's side of a batch the library database is about to take: the changes of the
// songs the library has from `source` sent to its writer (nothing when it has none). Returns
// the pids of the songs the library has from the player alone that the player does not
// have (gone from it since it was last read). A song a music folder holds too stays the
// library's whether the player has it or not. Throws what the writer throws.
std::set<std::string> writeToPlayer(const LibraryDatabase& database, const ChosenSource& source, const GetEnv& getenv,
                   const std::vector<StatChange>& changes, std::chrono::system_clock::time_point now,
                   const std::string& phoneId, std::optional<std::int64_t> writtenThrough);

// A batch of the phone's listening written on this computer: into the library's player first
// (writeToPlayer), all or nothing with the phone's cursor in its own store, then into the
// library database in one transaction with the phone's cursor (`writtenThrough`, when
// given). A crash between the two leaves the player ahead, and its cursor keeps the plays
// from being written twice (the library takes them at its next read of the player). Returns
// the pids of the songs missing: those the library database does not have, and those the
// player no longer has, which the library database does not take either. Throws
// ZorbitsError::musicApp (the player's refusal, the database's failure); nothing of the
// library database is changed then. The library's cursor is stored with `phoneKey`, the key
// of the phone's install (see LibraryDatabase::setStatsCursor).
std::set<std::string> writeListening(LibraryDatabase& database, const GetEnv& getenv,
                                     const std::vector<StatChange>& changes, std::chrono::system_clock::time_point now,
                                     const std::string& phoneId, std::optional<std::int64_t> writtenThrough,
                                     std::string_view phoneKey = {});

}  // namespace zorbits

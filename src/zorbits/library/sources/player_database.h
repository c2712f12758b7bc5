// A player's own SQLite file (Strawberry's, Clementine's, beets'), opened so that the
// player never notices: read-only by a "mode=ro" URI (never "immutable": the player may
// be writing it, and its log must be honoured), with a busy timeout, so that a player in
// the middle of a write is waited for a moment and then reported, never locked out. The
// writers (write-back into the player) open it for writing the same way, one transaction
// at a time.
//
// Every failure is a SourceError that names the store ("Strawberry's library at PATH"):
// not there, locked for longer than the timeout, damaged, not the player's.
//
// Ownership: owns one connection; used by one thread at a time.
#pragma once

#include "zorbits/library/sources/source.h"
#include "zorbits/library/sqlite.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace zorbits {

class PlayerDatabase {
public:
    enum class Access { read, write };
    static constexpr std::chrono::milliseconds kBusyTimeout{3000};

    // `kind` names the store in messages. Throws SourceError when the file is missing or
    // cannot be opened.
    PlayerDatabase(SourceKind kind, const std::filesystem::path& file, Access access = Access::read);
    ~PlayerDatabase();
    PlayerDatabase(const PlayerDatabase&) = delete;
    PlayerDatabase& operator=(const PlayerDatabase&) = delete;

    sqlite3* handle() const { return db_; }
    const std::filesystem::path& file() const { return file_; }
    // "Strawberry's library at /path/strawberry.db"
    std::string storeName() const;

    // Runs fn; a database failure inside it (sqlite::Statement's LibraryDatabaseError)
    // becomes a SourceError naming the store with SQLite's reason.
    void guard(const std::function<void()>& fn) const;
    // fn inside one transaction (BEGIN IMMEDIATE ... COMMIT, rolled back when fn throws),
    // under guard.
    void transaction(const std::function<void()>& fn) const;
    // Whether the file has a table of this name.
    bool hasTable(std::string_view name) const;
    // The columns of a table of the player's, for stores whose schema grew over versions.
    bool hasColumn(std::string_view table, std::string_view column) const;

    // Steps through `sql` a slice of rows at a time, each slice its own short read
    // transaction, so the player is never kept waiting to write for longer than one slice.
    // `sql` takes ?1, the last row id read, and ?2, the slice's size, and gives the row id
    // first, in order. Under guard; Cancelled after a stop request.
    void forEachRow(std::string_view sql, const std::function<void(const sqlite::Statement&)>& row,
                    std::stop_token stop) const;
    static constexpr std::int64_t kSlice = 4096;

    // A text of the player's, as UTF-8 (mended where it is not); absent when NULL or empty.
    static std::optional<std::string> text(const sqlite::Statement& row, int column);

    [[noreturn]] void fail(int rc) const;

private:
    SourceKind kind_;
    std::filesystem::path file_;
    sqlite3* db_ = nullptr;
};

}  // namespace zorbits

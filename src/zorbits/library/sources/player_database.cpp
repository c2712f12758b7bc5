/*
 * Holds one SQLite connection to another player's database and reports failures as SourceErrors
 * that name the store. The constructor opens the file and probes it. Later queries run under
 * guard, which catches what sqlite::Statement throws and passes the connection's last error code
 * to fail, where the wording is chosen. transaction and forEachRow build on guard, one for writes
 * that must happen together, the other for long reads that let the player write in between.
 */
#include "zorbits/library/sources/player_database.h"

#include "zorbits/core/error.h"
#include "zorbits/core/utf8.h"
#include "zorbits/library/database.h"

#include <fmt/format.h>

#include <limits>
#include <system_error>

namespace zorbits {

namespace {

// The file as a URI path: every byte outside the unreserved set escaped, so that a '?',
// '#' or '%' in a folder's name is a name and never a URI parameter.
std::string uriOf(const std::filesystem::path& file) {
    // "/a b#1.db" becomes "file:/a%20b%231.db". The bytes are taken as unsigned char because
    // isalnum is undefined for negative values.
    std::string out = "file:";
    for (unsigned char c : file.native()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~')
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

}  // namespace

PlayerDatabase::PlayerDatabase(SourceKind kind, const std::filesystem::path& file, Access access)
    : kind_(kind), file_(file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
        throw SourceError(fmt::format("{} isn't there.", storeName()));
    // Neither mode creates a file, so one that vanishes after the check above is an error and not
    // a new empty database.
    const std::string uri = uriOf(file) + (access == Access::read ? "?mode=ro" : "?mode=rw");
    // SQLITE_OPEN_URI makes SQLite read the mode parameter. With NOMUTEX the connection has no
    // lock of its own, so two threads must not use it at once.
    const int flags = (access == Access::read ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_URI |
                      SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    // A constructor that throws runs no destructor: the connection is closed here then.
    try {
        const int rc = sqlite3_open_v2(uri.c_str(), &db_, flags, nullptr);
        if (rc != SQLITE_OK) fail(rc);
        // Set before the probe below, so that the first read already waits for a player in the
        // middle of a write.
        sqlite3_busy_timeout(db_, static_cast<int>(kBusyTimeout.count()));
        sqlite3_extended_result_codes(db_, 1);
        // Reading the schema is the first real read: a file that is not SQLite fails here.
        const int schema = sqlite3_exec(db_, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
        if (schema != SQLITE_OK) fail(schema);
    } catch (...) {
        if (db_) sqlite3_close_v2(db_);
        db_ = nullptr;
        throw;
    }
}

PlayerDatabase::~PlayerDatabase() {
    if (db_) sqlite3_close_v2(db_);
}

std::string PlayerDatabase::storeName() const {
    return fmt::format("{}'s library at {}", playerName(kind_), pathText(file_));
}

// The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT, 517, gives 5,
// SQLITE_BUSY. The two read-only cases are compared whole, since their primary code alone would
// not tell them from other read-only errors; that needs extended codes switched on. With no
// connection the reason comes from rc alone.
void PlayerDatabase::fail(int rc) const {
    const int primary = rc & 0xff;
    const std::string reason = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB)
        throw SourceError(fmt::format("{} is damaged or isn't a database ({}).", storeName(), reason));
    // A write the player left unfinished (it stopped in the middle of one): only a
    // connection that may write can roll it back, and a reader never writes.
    if (rc == SQLITE_READONLY_ROLLBACK || rc == SQLITE_READONLY_RECOVERY)
        throw SourceError(fmt::format("{} holds a write {} didn't finish; start {} once to complete it.", storeName(),
                                      playerName(kind_), playerName(kind_)));
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        throw SourceError(fmt::format("{} stayed locked by another program ({}).", storeName(), reason));
    throw SourceError(fmt::format("Couldn't read {}: {}.", storeName(), reason));
}

void PlayerDatabase::guard(const std::function<void()>& fn) const {
    try {
        fn();
    } catch (const LibraryDatabaseError&) {
        // The code is read from the connection and not from the exception, so it must still be
        // that of the failed call: fn should make no other call on the connection once one has
        // failed.
        fail(sqlite3_extended_errcode(db_));
    }
}

void PlayerDatabase::transaction(const std::function<void()>& fn) const {
    guard([&] {
        // IMMEDIATE takes the write lock here, so a wait for the player, or giving up on it, comes
        // before fn has done any work. It stands outside the try because a failed BEGIN leaves
        // nothing to roll back.
        const int begin = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (begin != SQLITE_OK) fail(begin);
        try {
            fn();
            // Inside the try, so that a COMMIT that fails is rolled back too. fail has copied
            // SQLite's reason by then, and the ROLLBACK cannot change it.
            const int commit = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
            if (commit != SQLITE_OK) fail(commit);
        } catch (...) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    });
}

void PlayerDatabase::forEachRow(std::string_view sql, const std::function<void(const sqlite::Statement&)>& row,
                                std::stop_token stop) const {
    guard([&] {
        sqlite::Statement s(db_, file_, sql);
        // The lowest possible id, so that the first slice also takes in negative row ids.
        std::int64_t after = std::numeric_limits<std::int64_t>::min();
        for (;;) {
            if (stop.stop_requested()) throw Cancelled();
            s.bind(1, after);
            s.bind(2, kSlice);
            std::int64_t rows = 0;
            while (s.step()) {
                ++rows;
                // The next slice starts after this id. Rows given out of id order would therefore
                // be skipped or read twice.
                after = s.integer(0);
                row(s);
            }
            // Ends the slice's read transaction, which gives the player its chance to write, and
            // readies the statement for new values.
            s.reset();
            // A short slice is the last: 10000 rows come as 4096, 4096 and 1808. With exactly
            // 8192, a third, empty slice ends the loop.
            if (rows < kSlice) break;
        }
    });
}

std::optional<std::string> PlayerDatabase::text(const sqlite::Statement& s, int column) {
    if (s.isNull(column)) return std::nullopt;
    std::string t = s.text(column);
    if (t.empty()) return std::nullopt;
    makeValidUtf8(t);
    return t;
}

bool PlayerDatabase::hasTable(std::string_view name) const {
    bool found = false;
    guard([&] {
        sqlite::Statement s(db_, file_, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = ?1");
        s.bind(1, name);
        found = s.step() && s.integer(0) > 0;
    });
    return found;
}

bool PlayerDatabase::hasColumn(std::string_view table, std::string_view column) const {
    bool found = false;
    guard([&] {
        sqlite::Statement s(db_, file_, "SELECT count(*) FROM pragma_table_info(?1) WHERE name = ?2");
        s.bind(1, table);
        s.bind(2, column);
        found = s.step() && s.integer(0) > 0;
    });
    return found;
}

}  // namespace zorbits

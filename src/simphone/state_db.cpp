/*
 * Wraps one SQLite connection and turns its error codes into exceptions that name the file.
 * bound() prepares a statement once, keeps it and binds the values, step() advances it, Row reads
 * the current columns, and Reset makes the statement ready for its next use. Transaction groups
 * changes and takes them back unless commit() succeeded.
 */
#include "simphone/state_db.h"

#include <sqlite3.h>

#include <stdexcept>

namespace zorbits::simphone {

StateDb::StateDb(std::filesystem::path file) : file_(std::move(file)) {
    // NOMUTEX leaves out SQLite's own locking of the connection, so callers must take turns;
    // PhoneStore does so with its mutex_.
    const int rc = sqlite3_open_v2(file_.c_str(), &db_,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        // The destructor does not run when a constructor throws, so the handle is closed here,
        // after its message was copied.
        sqlite3_close(db_);
        throw std::runtime_error(file_.string() + ": " + message);
    }
    sqlite3_extended_result_codes(db_, 1);
    // Waits up to 5000 ms for another connection's lock before failing as busy.
    sqlite3_busy_timeout(db_, 5000);
}

StateDb::~StateDb() {
    // Finalized first, as sqlite3_close refuses a connection that still has statements.
    for (const auto& [sql, statement] : statements_) sqlite3_finalize(statement);
    sqlite3_close(db_);
}

void StateDb::fail(int rc) const {
    throw std::runtime_error(file_.string() + ": " + (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)));
}

void StateDb::exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message ? message : "failed";
        sqlite3_free(message);
        throw std::runtime_error(file_.string() + ": " + text);
    }
}

std::int64_t StateDb::userVersion() {
    std::int64_t version = 0;
    query("PRAGMA user_version", {}, [&](const Row& row) { version = row.integer(0); });
    return version;
}

// The statement stays owned by statements_. It must have been reset since its last use, so a query
// cannot run the same SQL again from within its own rows.
sqlite3_stmt* StateDb::bound(const char* sql, std::initializer_list<Value> values) {
    sqlite3_stmt*& statement = statements_[sql];
    if (!statement) {
        const int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
        if (rc != SQLITE_OK) {
            statements_.erase(sql);
            fail(rc);
        }
    }
    int index = 0;
    for (const Value& value : values) {
        // SQLite numbers parameters from 1: of two values, the first goes to 1 and the second to
        // 2.
        ++index;
        int rc = SQLITE_OK;
        if (const auto* i = std::get_if<std::int64_t>(&value)) {
            rc = sqlite3_bind_int64(statement, index, *i);
        } else if (const auto* t = std::get_if<std::string_view>(&value)) {
            // SQLITE_STATIC means no copy: the caller's bytes must live until Reset clears the
            // bindings. A view with a null data pointer is stored as NULL, not as empty text.
            rc = sqlite3_bind_text64(statement, index, t->data(), t->size(), SQLITE_STATIC, SQLITE_UTF8);
        } else if (const auto* b = std::get_if<std::span<const std::uint8_t>>(&value)) {
            rc = sqlite3_bind_blob64(statement, index, b->data(), b->size(), SQLITE_STATIC);
        } else {
            rc = sqlite3_bind_null(statement, index);
        }
        if (rc != SQLITE_OK) {
            sqlite3_clear_bindings(statement);
            fail(rc);
        }
    }
    return statement;
}

bool StateDb::step(sqlite3_stmt* statement) {
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(rc);
}

StateDb::Reset::~Reset() {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
}

std::int64_t StateDb::Row::integer(int column) const { return sqlite3_column_int64(statement_, column); }

// integer() reads NULL as 0; this keeps the two apart.
std::optional<std::int64_t> StateDb::Row::optionalInteger(int column) const {
    if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
    return integer(column);
}

std::string StateDb::Row::text(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))) : std::string();
}

// NULL and a zero-length blob both come back as an empty string.
std::string StateDb::Row::blob(int column) const {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(statement_, column));
    return data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))) : std::string();
}

// IMMEDIATE takes the write lock at once, so a busy database shows here and not halfway through
// the changes.
StateDb::Transaction::Transaction(StateDb& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }

StateDb::Transaction::~Transaction() {
    if (!done_) sqlite3_exec(db_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void StateDb::Transaction::commit() {
    db_.exec("COMMIT");
    // Reached only if COMMIT worked; otherwise the destructor rolls back.
    done_ = true;
}

}  // namespace zorbits::simphone

/*
 * Wraps SQLite's prepared statements and turns its error codes into a LibraryDatabaseError that
 * names the database file. A Statement is compiled once in its constructor, then goes round
 * through bind, step, column reads and reset, after which it can be bound and run again. Binding
 * passes its result code through check, and step and the constructor call fail themselves. Column
 * reads report no errors: they rely on step having just returned true.
 */
#include "zorbits/library/sqlite.h"

#include "zorbits/core/utf8.h"
#include "zorbits/library/database.h"

namespace zorbits::sqlite {

void fail(sqlite3* db, const std::filesystem::path& file, int rc) {
    // The low byte of an extended result code is its primary code, so 267 (SQLITE_CORRUPT_VTAB)
    // gives 11 (SQLITE_CORRUPT) and counts as damage too.
    const int primary = rc & 0xff;
    // Without a connection there is no message to ask for, so the general text for the code stands
    // in.
    const std::string reason = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB)
        throw LibraryDatabaseError("The music library database at " + pathText(file) +
                                   " is damaged or is not a database (" + reason + ").");
    throw LibraryDatabaseError("Couldn't use the music library database at " + pathText(file) + ": " + reason);
}

void exec(sqlite3* db, const std::filesystem::path& file, const char* sql) {
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(db, file, rc);
}

// Keeps a reference to `file`, not a copy, so the path must outlive the statement. Only the first
// statement in `sql` is compiled.
Statement::Statement(sqlite3* db, const std::filesystem::path& file, std::string_view sql) : db_(db), file_(file) {
    const int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                      &stmt_, nullptr);
    // When preparing fails SQLite leaves stmt_ null, so nothing leaks although the destructor
    // doesn't run after this throw.
    if (rc != SQLITE_OK) fail(db, file, rc);
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

static void check(sqlite3* db, const std::filesystem::path& file, int rc) {
    if (rc != SQLITE_OK) fail(db, file, rc);
}

void Statement::bind(int index, std::int64_t value) { check(db_, file_, sqlite3_bind_int64(stmt_, index, value)); }
void Statement::bind(int index, double value) { check(db_, file_, sqlite3_bind_double(stmt_, index, value)); }
// SQLITE_TRANSIENT makes SQLite copy the text before returning, so the caller's string may go at
// once.
void Statement::bind(int index, std::string_view value) {
    check(db_, file_, sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
void Statement::bindStatic(int index, std::string_view value) {
    check(db_, file_, sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8));
}
void Statement::bindNull(int index) { check(db_, file_, sqlite3_bind_null(stmt_, index)); }

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_, file_, rc);
}

void Statement::run() {
    while (step()) {
    }
}

// sqlite3_reset only repeats the error of the last step, which step has already thrown, so its
// result is dropped; that lets Use call this from its destructor. Resetting alone keeps the
// bindings, hence the second call, which also lets go of text bound by bindStatic.
void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

bool Statement::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::text(int column) const {
    // The text is fetched before its length: fetching may convert the value to UTF-8, and the byte
    // count must be that of the converted text.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (!data) return {};
    return std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::string_view Statement::textView(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (!data) return {};
    return std::string_view(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> Statement::optionalText(int column) const {
    // The type is asked before the value is read, since a converting read leaves it undefined.
    // This keeps NULL apart from "", which text alone would not.
    if (isNull(column)) return std::nullopt;
    return text(column);
}

std::optional<double> Statement::optionalReal(int column) const {
    if (isNull(column)) return std::nullopt;
    return real(column);
}

std::optional<std::int64_t> Statement::optionalInteger(int column) const {
    if (isNull(column)) return std::nullopt;
    return integer(column);
}

}  // namespace zorbits::sqlite

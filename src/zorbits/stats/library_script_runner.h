// LibraryScriptRunner: the ScriptRunner of this platform. It runs the write-back program
// (exactly the statement forms of ScriptProgram, nothing else) against the library
// database, all of a program in one transaction: a program that fails anywhere changes
// nothing, so the retry of the next sync cannot count a track twice.
//
// "current date" is the injected clock's time in whole seconds. Tracks are looked up by
// their persistent ID (hexadecimal, either letter case); one that is not in the database is
// returned in the missing list, as is an id too long for 64 bits.
//
// Errors come back as the script object's would, a number and a message:
//   kDatabaseBusy     -1712  another writer kept the database locked
//   kReadOnly         -61    the database was opened read-only or cannot be written
//   kUnknownStatement -2741  a line is none of the program's statement forms
//   kDatabaseError    -2700  any other database failure, with its message
//
// Holds a reference to the database, which must outlive it; same thread rule as the
// database (one thread at a time).
#pragma once

#include "zorbits/library/database.h"
#include "zorbits/stats/script_runner.h"

#include <chrono>
#include <functional>

namespace zorbits {

class LibraryScriptRunner final : public ScriptRunner {
public:
    static constexpr std::int64_t kDatabaseBusy = -1712;
    static constexpr std::int64_t kReadOnly = -61;
    static constexpr std::int64_t kUnknownStatement = -2741;
    static constexpr std::int64_t kDatabaseError = -2700;

    using Clock = std::function<std::chrono::system_clock::time_point()>;

    explicit LibraryScriptRunner(LibraryDatabase& database, Clock clock = [] { return std::chrono::system_clock::now(); })
        : database_(database), clock_(std::move(clock)) {}

    Outcome run(const std::string& program) override;

    // The error a database failure of a write-back transaction comes back as; `began`: it
    // came after the transaction's start (which alone leaves SQLite's code in place).
    static Failed failure(sqlite3* db, const LibraryDatabaseError& error, bool began);

    // Something more for the program's transaction, run after its tracks: its changes land
    // with theirs or not at all (a failure fails the program as any database failure does).
    void alsoInTransaction(std::function<void()> more) { more_ = std::move(more); }

private:
    LibraryDatabase& database_;
    Clock clock_;
    std::function<void()> more_;
};

}  // namespace zorbits

// A thin layer over SQLite's C interface for the library database: a prepared statement
// with typed binding and column reads, and the error that names the database file.
// Statements belong to one connection and share its thread rule.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zorbits::sqlite {

// Throws LibraryDatabaseError naming the file, with SQLite's message for the connection.
[[noreturn]] void fail(sqlite3* db, const std::filesystem::path& file, int rc);
// Runs SQL text of our own (schema, pragmas) that takes no values.
void exec(sqlite3* db, const std::filesystem::path& file, const char* sql);

class Statement {
public:
    Statement(sqlite3* db, const std::filesystem::path& file, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters are numbered from 1.
    void bind(int index, std::int64_t value);
    void bind(int index, std::uint64_t value) { bind(index, static_cast<std::int64_t>(value)); }
    void bind(int index, int value) { bind(index, static_cast<std::int64_t>(value)); }
    void bind(int index, bool value) { bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
    void bind(int index, double value);
    void bind(int index, std::string_view value);
    void bind(int index, const std::string& value) { bind(index, std::string_view(value)); }
    void bind(int index, const char* value) { bind(index, std::string_view(value)); }
    void bind(int index, const std::filesystem::path& value) { bind(index, std::string_view(value.native())); }
    // Binds text without copying it: it must stay unchanged until the statement is reset.
    void bindStatic(int index, std::string_view value);
    void bindStatic(int index, const std::string& value) { bindStatic(index, std::string_view(value)); }
    void bindStatic(int index, const std::optional<std::string>& value) {
        if (value) bindStatic(index, std::string_view(*value)); else bindNull(index);
    }
    void bindNull(int index);
    template <class T> void bind(int index, const std::optional<T>& value) {
        if (value) bind(index, *value); else bindNull(index);
    }

    // True when a row is ready; false when the statement is done.
    bool step();
    // Steps to the end (for statements without rows).
    void run();
    // Back to the start with every parameter unbound.
    void reset();

    bool isNull(int column) const;
    std::int64_t integer(int column) const;
    std::uint64_t unsignedInteger(int column) const { return static_cast<std::uint64_t>(integer(column)); }
    bool boolean(int column) const { return integer(column) != 0; }
    double real(int column) const;
    std::string text(int column) const;  // "" for NULL
    // The text without a copy, valid until the next step or reset; "" for NULL.
    std::string_view textView(int column) const;
    std::optional<std::string> optionalText(int column) const;
    std::optional<double> optionalReal(int column) const;
    std::optional<std::int64_t> optionalInteger(int column) const;

private:
    sqlite3* db_;
    const std::filesystem::path& file_;
    sqlite3_stmt* stmt_ = nullptr;
};

// Uses a statement for one execution and resets it on every way out.
class Use {
public:
    explicit Use(Statement& statement) : s_(statement) {}
    ~Use() { s_.reset(); }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    Statement* operator->() { return &s_; }
    Statement& operator*() { return s_; }

private:
    Statement& s_;
};

}  // namespace zorbits::sqlite

// StateDb: the simulated phone's one SQLite file, through the few calls its store makes:
// SQL of our own run as is, and statements prepared once and run with values bound in
// order. Failures throw std::runtime_error naming the file and SQLite's message. One
// connection; its user (PhoneStore) holds its lock around every call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

struct sqlite3;
struct sqlite3_stmt;

namespace zorbits::simphone {

class StateDb {
public:
    // A value bound to a statement's next parameter.
    using Value = std::variant<std::nullptr_t, std::int64_t, std::string_view, std::span<const std::uint8_t>>;

    // One row of a query, read by column number from 0.
    class Row {
    public:
        std::int64_t integer(int column) const;
        std::optional<std::int64_t> optionalInteger(int column) const;
        std::string text(int column) const;
        std::string blob(int column) const;

    private:
        friend class StateDb;
        explicit Row(sqlite3_stmt* statement) : statement_(statement) {}
        sqlite3_stmt* statement_;
    };

    // Opens the file, creating it when missing.
    explicit StateDb(std::filesystem::path file);
    ~StateDb();
    StateDb(const StateDb&) = delete;
    StateDb& operator=(const StateDb&) = delete;

    const std::filesystem::path& file() const { return file_; }

    // SQL text without values (schema, pragmas, transactions).
    void exec(const char* sql);
    // Runs the statement with the values; each row goes to onRow. The statement is
    // prepared on its first use and kept.
    template <class OnRow>
    void query(const char* sql, std::initializer_list<Value> values, OnRow&& onRow) {
        sqlite3_stmt* s = bound(sql, values);
        Reset reset{*this, s};
        while (step(s)) onRow(Row(s));
    }
    void run(const char* sql, std::initializer_list<Value> values) {
        query(sql, values, [](const Row&) {});
    }
    std::int64_t userVersion();

    // BEGIN IMMEDIATE ... COMMIT, rolled back when destroyed uncommitted.
    class Transaction {
    public:
        explicit Transaction(StateDb& db);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        void commit();

    private:
        StateDb& db_;
        bool done_ = false;
    };

private:
    struct Reset {
        StateDb& db;
        sqlite3_stmt* statement;
        ~Reset();
    };
    sqlite3_stmt* bound(const char* sql, std::initializer_list<Value> values);
    bool step(sqlite3_stmt* statement);
    [[noreturn]] void fail(int rc) const;

    const std::filesystem::path file_;
    sqlite3* db_ = nullptr;
    std::map<std::string_view, sqlite3_stmt*> statements_;  // keyed by the SQL literals
};

}  // namespace zorbits::simphone

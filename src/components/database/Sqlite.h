#pragma once

#include <cstdint>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

// A thin typed layer over the SQLite C API: one owned connection, prepared
// statements bound by parameter, and an immediate transaction that rolls back
// unless committed.
//
// Guarantees: nothing throws; every failure returns false (or Step::Error) and
// keeps SQLite's message for it in Connection::lastError(), or a text of ours
// when the failure is found before SQLite sees it. Text goes in and out with
// its byte length, so embedded NULs and any bytes survive. Values are only
// ever bound as parameters, never pasted into SQL.
// Does not: retry, interpret URIs in file names, or change the journal mode.
//
// Threading: a Connection and its statements belong to one thread at a time;
// several connections to the same file may be used from different threads.
namespace components_database::sqlite {

class Connection {
public:
    Connection() = default;
    ~Connection();

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens (creating when missing) the database file at a UTF-8 path and sets
    // a busy timeout, so a write waits that long for another writer's lock.
    bool open(const std::string& path, int busyTimeoutMs);
    bool isOpen() const { return db != nullptr; }

    // Runs SQL without parameters (schema and transaction statements).
    bool exec(const char* sql);

    int64_t lastInsertRowId() const;
    // The largest number of parameters one statement may hold.
    int variableLimit() const;

    const std::string& lastError() const { return error; }

private:
    friend class Statement;
    friend class ImmediateTransaction;
    void fail(std::string message);
    void failFromSqlite();

    sqlite3* db = nullptr;
    std::string error;
};

class Statement {
public:
    enum class Step { Row, Done, Error };

    // Prepares sql on connection; ok() tells whether that worked.
    Statement(Connection& connection, const std::string& sql);
    ~Statement();

    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return stmt != nullptr; }

    // Parameter indexes start at 1, as in SQLite.
    bool bind(int index, const std::string& text);
    bool bind(int index, int64_t value);

    Step step();
    // Runs a statement that returns no rows.
    bool run();

    // Column indexes start at 0; valid after step() returned Step::Row.
    int64_t columnInt64(int column) const;
    // NULL reads as empty text.
    std::string columnText(int column) const;

private:
    bool checked(int rc);

    Connection& connection;
    sqlite3_stmt* stmt = nullptr;
};

// BEGIN IMMEDIATE on construction: the write lock is taken up front, so a
// read-then-write inside it cannot interleave with another writer.
class ImmediateTransaction {
public:
    explicit ImmediateTransaction(Connection& connection);
    ~ImmediateTransaction();

    ImmediateTransaction(const ImmediateTransaction&) = delete;
    ImmediateTransaction& operator=(const ImmediateTransaction&) = delete;

    bool ok() const { return begun; }
    bool commit();

private:
    Connection& connection;
    bool begun = false;
    bool finished = false;
};

} // namespace components_database::sqlite

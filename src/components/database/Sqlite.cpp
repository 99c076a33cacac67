/*
 * Implements the Connection, Statement and ImmediateTransaction wrappers over the SQLite C API. A
 * Connection owns the sqlite3 handle and one error text. Statements and transactions hold a
 * reference to it and write their failures into that same text through fail and failFromSqlite.
 * Checks for a null handle or statement turn use of an unopened connection or a failed prepare
 * into false, Step::Error or an error text.
 */
#include "database/Sqlite.h"

#include <sqlite3.h>

#include <utility>

namespace components_database::sqlite {

Connection::~Connection()
{
    // sqlite3_close_v2 accepts a null handle, so destroying a connection that never opened does
    // nothing.
    sqlite3_close_v2(db);
}

bool Connection::open(const std::string& path, int busyTimeoutMs)
{
    if (db != nullptr) {
        fail("database is already open");
        return false;
    }
    // SQLite reads the name up to the first NUL: refuse rather than open another file.
    if (path.find('\0') != std::string::npos) {
        fail("database path contains a NUL character");
        return false;
    }
    // An empty name would open a private temporary database that vanishes on close.
    if (path.empty()) {
        fail("database path is empty");
        return false;
    }
    // SQLITE_OPEN_NOMUTEX drops SQLite's per-connection mutex, which relies on a connection being
    // used by one thread at a time.
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) {
        // SQLite often returns a handle even when opening fails, and that handle holds the message
        // and must still be closed; with no handle, the message for the return code is used.
        fail(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        db = nullptr;
        return false;
    }
    sqlite3_busy_timeout(db, busyTimeoutMs);
    return true;
}

bool Connection::exec(const char* sql)
{
    if (db == nullptr) {
        fail("database is not open");
        return false;
    }
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        failFromSqlite();
        return false;
    }
    return true;
}

int64_t Connection::lastInsertRowId() const
{
    return db != nullptr ? sqlite3_last_insert_rowid(db) : 0;
}

int Connection::variableLimit() const
{
    // Passing -1 to sqlite3_limit reads the current limit without changing it.
    return db != nullptr ? sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, -1) : 0;
}

void Connection::fail(std::string message)
{
    error = std::move(message);
}

void Connection::failFromSqlite()
{
    fail(sqlite3_errmsg(db));
}

Statement::Statement(Connection& connection, const std::string& sql) : connection(connection)
{
    if (connection.db == nullptr) {
        connection.fail("database is not open");
        return;
    }
    if (sqlite3_prepare_v2(connection.db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        connection.failFromSqlite();
        // Finalizing whatever prepare left and nulling stmt keeps ok() false, so later bind and
        // step calls return early.
        sqlite3_finalize(stmt);
        stmt = nullptr;
    }
}

Statement::~Statement()
{
    sqlite3_finalize(stmt);
}

bool Statement::checked(int rc)
{
    if (rc != SQLITE_OK) {
        connection.failFromSqlite();
        return false;
    }
    return true;
}

bool Statement::bind(int index, const std::string& text)
{
    if (stmt == nullptr) {
        return false;
    }
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's string may change or be
    // destroyed before step.
    return checked(sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

bool Statement::bind(int index, int64_t value)
{
    if (stmt == nullptr) {
        return false;
    }
    return checked(sqlite3_bind_int64(stmt, index, value));
}

Statement::Step Statement::step()
{
    if (stmt == nullptr) {
        return Step::Error;
    }
    switch (sqlite3_step(stmt)) {
    case SQLITE_ROW:
        return Step::Row;
    case SQLITE_DONE:
        return Step::Done;
    default:
        connection.failFromSqlite();
        return Step::Error;
    }
}

bool Statement::run()
{
    // A Row result also makes this false, and the error text is left unchanged.
    return step() == Step::Done;
}

int64_t Statement::columnInt64(int column) const
{
    return sqlite3_column_int64(stmt, column);
}

std::string Statement::columnText(int column) const
{
    // The text pointer first, then its length: the documented order for a conversion.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    const int bytes = sqlite3_column_bytes(stmt, column);
    // For a NULL column the text pointer is null, which gives an empty string. Otherwise the byte
    // count keeps embedded NULs.
    return text != nullptr ? std::string(text, static_cast<size_t>(bytes)) : std::string();
}

ImmediateTransaction::ImmediateTransaction(Connection& connection) : connection(connection)
{
    // If BEGIN fails, begun stays false, so commit returns false and the destructor sends nothing.
    begun = connection.exec("BEGIN IMMEDIATE");
}

ImmediateTransaction::~ImmediateTransaction()
{
    // A failed statement may already have ended the transaction; the caller's error text stays.
    if (begun && !finished && !sqlite3_get_autocommit(connection.db)) {
        sqlite3_exec(connection.db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

bool ImmediateTransaction::commit()
{
    if (!begun || finished) {
        return false;
    }
    // If COMMIT fails, finished stays false, so the destructor still rolls back a transaction that
    // remains open.
    finished = connection.exec("COMMIT");
    return finished;
}

} // namespace components_database::sqlite

/*
 * Tests the SQLite wrapper against a new database file in a temporary directory. SetUp opens a
 * Connection on it and creates table t with an integer and a text column. Statements and
 * transactions are built on that Connection, and their failures are read back through its
 * lastError. The tests cover bound values that round-trip, rollback of an uncommitted
 * ImmediateTransaction, a second writer that is locked out, and SQLite's own error messages.
 */
#include "database/Sqlite.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <limits>
#include <string>

namespace {

using components_database::sqlite::Connection;
using components_database::sqlite::ImmediateTransaction;
using components_database::sqlite::Statement;

class SqliteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(db.open(path, 1000)) << db.lastError();
        ASSERT_TRUE(db.exec("CREATE TABLE t (n INTEGER, s TEXT)")) << db.lastError();
    }

    int64_t count(Connection& connection)
    {
        Statement select(connection, "SELECT count(*) FROM t");
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return void and cannot be used
        // in a function that returns a value.
        EXPECT_EQ(select.step(), Statement::Step::Row) << connection.lastError();
        return select.columnInt64(0);
    }

    QTemporaryDir dir;
    // Declared after dir and before db: members initialise in declaration order, and this line
    // reads dir's path.
    const std::string path = QFile::encodeName(dir.filePath("layer.db")).toStdString();
    Connection db;
};

TEST_F(SqliteTest, BoundValuesComeBackUnchangedAndNullReadsAsEmptyText)
{
    // Zero, -1 and both int64 extremes, so no value is clamped or sign-truncated.
    const int64_t numbers[] = {0, -1, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()};
    // Five bytes with an embedded NUL and both quote kinds, which passes only if the text is bound
    // and read by length, not as a C string.
    const std::string text("x\0'y\"", 5);
    for (int64_t n : numbers) {
        Statement insert(db, "INSERT INTO t VALUES (?, ?)");
        ASSERT_TRUE(insert.bind(1, n) && insert.bind(2, text) && insert.run()) << db.lastError();
    }
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (NULL, NULL)"));

    Statement select(db, "SELECT n, s FROM t ORDER BY rowid");
    for (int64_t n : numbers) {
        ASSERT_EQ(select.step(), Statement::Step::Row);
        EXPECT_EQ(select.columnInt64(0), n);
        EXPECT_EQ(select.columnText(1), text);
    }
    ASSERT_EQ(select.step(), Statement::Step::Row);
    // NULL in the text column reads back as an empty string.
    EXPECT_EQ(select.columnText(1), "");
    EXPECT_EQ(select.step(), Statement::Step::Done);
}

TEST_F(SqliteTest, TransactionRollsBackUnlessCommitted)
{
    {
        ImmediateTransaction transaction(db);
        ASSERT_TRUE(transaction.ok());
        ASSERT_TRUE(db.exec("INSERT INTO t VALUES (1, 'dropped')"));
    }
    EXPECT_EQ(count(db), 0);
    {
        ImmediateTransaction transaction(db);
        ASSERT_TRUE(db.exec("INSERT INTO t VALUES (2, 'kept')"));
        EXPECT_TRUE(transaction.commit());
    }
    EXPECT_EQ(count(db), 1);
}

TEST_F(SqliteTest, SecondWriterFailsWithDatabaseIsLockedAfterItsBusyTimeout)
{
    ImmediateTransaction first(db);
    ASSERT_TRUE(first.ok());

    Connection other;
    // Opened with 50 rather than the fixture's 1000, so the blocked second writer gives up
    // quickly.
    ASSERT_TRUE(other.open(path, 50));
    ImmediateTransaction second(other);
    EXPECT_FALSE(second.ok());
    EXPECT_EQ(other.lastError(), "database is locked");
    EXPECT_FALSE(second.commit());
}

TEST_F(SqliteTest, FailuresKeepSqlitesMessageAndLaterCallsFailQuietly)
{
    Statement broken(db, "SELEC 1");
    EXPECT_FALSE(broken.ok());
    EXPECT_EQ(db.lastError(), "near \"SELEC\": syntax error");
    // A statement that failed to prepare keeps failing on bind and step instead of crashing.
    EXPECT_FALSE(broken.bind(1, std::string("x")));
    EXPECT_EQ(broken.step(), Statement::Step::Error);

    Statement missing(db, "SELECT * FROM nowhere");
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(db.lastError(), "no such table: nowhere");

    Statement outOfRange(db, "INSERT INTO t VALUES (?, ?)");
    EXPECT_FALSE(outOfRange.bind(3, int64_t{1}));
    EXPECT_EQ(db.lastError(), "column index out of range");

    Connection closed;
    EXPECT_FALSE(closed.exec("SELECT 1"));
    EXPECT_EQ(closed.lastError(), "database is not open");
    EXPECT_FALSE(Statement(closed, "SELECT 1").ok());
}

} // namespace

/*
 * Checks the cache database functions in components_database against a real SQLite file in a
 * temporary folder. Most fixtures point the module at that file with SetDbPath and then save and
 * query Message and CustomData rows. The results are checked against the sqlite3 command-line tool
 * run as a separate process, and against files built directly with the SQLite C API. The tests
 * cover table and index creation, upserts that keep one row per key, byte-exact round trips,
 * concurrent writers, IN lists up to the parameter limit, and JSON output. They also cover the
 * error texts returned for paths and files that cannot be used.
 */
#include "database/CacheDatabase.h"
#include "database/Sqlite.h"

#include "support/ChildProcess.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace components_database {

// Records are equal when all their fields are equal. These operators and the PrintTo functions sit
// in the records' namespace so that gtest finds them through argument-dependent lookup.
bool operator==(const DbMessage& a, const DbMessage& b)
{
    return std::tie(a.id, a.uniqueId, a.customData) == std::tie(b.id, b.uniqueId, b.customData);
}

bool operator==(const DbCustomData& a, const DbCustomData& b)
{
    return std::tie(a.id, a.section, a.key, a.value) == std::tie(b.id, b.section, b.key, b.value);
}

void PrintTo(const DbMessage& m, std::ostream* os)
{
    *os << "{" << m.id << ", " << ::testing::PrintToString(m.uniqueId) << ", "
        << ::testing::PrintToString(m.customData) << "}";
}

void PrintTo(const DbCustomData& d, std::ostream* os)
{
    *os << "{" << d.id << ", " << ::testing::PrintToString(d.section) << ", " << ::testing::PrintToString(d.key)
        << ", " << ::testing::PrintToString(d.value) << "}";
}

} // namespace components_database

namespace {

using components_database::DbCustomData;
using components_database::DbMessage;
namespace db = components_database;

// A sentinel put into the error string before a call. Finding it unchanged shows a success did not
// write an error.
const char* const Untouched = "<untouched>";

class CacheDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Points the module's database path at a file in this test's own folder, so each test
        // starts with no database.
        db::SetDbPath(path);
    }

    // The folder is removed with the fixture, so its path is not left set for the next test.
    void TearDown() override { db::SetDbPath(std::string()); }

    std::string pathOf(const QString& name) const { return QFile::encodeName(dir.filePath(name)).toStdString(); }

    // Runs SQL through the sqlite3 command-line tool on the test's database file.
    std::string cli(const std::string& sql) const
    {
        // A separate process opens the file, so it sees only what the module actually committed to
        // disk.
        const ChildResult result = runChild("sqlite3", {QFile::decodeName(path.c_str()), QString::fromStdString(sql)});
        EXPECT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
        return result.standardOutput.toStdString();
    }

    // dir is declared before path, so it is built first and pathOf can use it when path is
    // initialized.
    QTemporaryDir dir;
    const std::string path = pathOf("TarnCache.db");
};

// The id field is passed as 0. The return value is the row id, with 0 standing for failure, as the
// failure tests below show.
int saveMessage(const std::string& uniqueId, const std::string& customData, std::string* error = nullptr)
{
    std::string ignored;
    return db::InsertOrUpdateMessage(DbMessage{0, uniqueId, customData}, error != nullptr ? error : &ignored);
}

int saveCustomData(const std::string& section, const std::string& key, const std::string& value,
                   std::string* error = nullptr)
{
    std::string ignored;
    return db::InsertOrUpdateCustomData(DbCustomData{0, section, key, value}, error != nullptr ? error : &ignored);
}

TEST_F(CacheDatabaseTest, FirstWritesCreateBothTablesWithTheirSchema)
{
    // One write to each table is what creates it.
    ASSERT_EQ(saveMessage("m", "{}"), 1);
    ASSERT_EQ(saveCustomData("Crash", "CrashInfo", "{}"), 1);

    // cid|name|type|notnull|default|pk
    EXPECT_EQ(cli("PRAGMA table_info('Message');"),
              "0|id|INTEGER|0||1\n1|uniqueId|TEXT|1||0\n2|customData|TEXT|1||0\n");
    EXPECT_EQ(cli("PRAGMA table_info('CustomData');"),
              "0|id|INTEGER|0||1\n1|section|TEXT|1||0\n2|key|TEXT|1||0\n3|value|TEXT|1||0\n");
    // AUTOINCREMENT is what makes SQLite keep this table.
    EXPECT_EQ(cli("SELECT name, seq FROM sqlite_sequence ORDER BY name;"), "CustomData|1\nMessage|1\n");
    EXPECT_EQ(cli("SELECT tbl_name, name FROM sqlite_master WHERE type = 'index' ORDER BY name;"),
              "CustomData|CustomData_section_key\nMessage|Message_uniqueId\n");
}

// The hand-made file holds CustomData ids 1 and 3 for the same section and key.
TEST_F(CacheDatabaseTest, FileWrittenWithoutTheIndexesGainsThemAtItsNextWriteAndKeepsItsRows)
{
    // The file as older versions left it: the tables alone, rows of both, a duplicate pair.
    sqlite3* older = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &older), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(older,
                           R"(CREATE TABLE "Message" ("id" INTEGER PRIMARY KEY AUTOINCREMENT, )"
                           R"("uniqueId" TEXT NOT NULL, "customData" TEXT NOT NULL);)"
                           R"(CREATE TABLE "CustomData" ("id" INTEGER PRIMARY KEY AUTOINCREMENT, )"
                           R"("section" TEXT NOT NULL, "key" TEXT NOT NULL, "value" TEXT NOT NULL);)"
                           R"(INSERT INTO "Message" ("uniqueId", "customData") VALUES ('u1', 'a'), ('u2', 'b');)"
                           R"(INSERT INTO "CustomData" ("section", "key", "value") )"
                           R"(VALUES ('S', 'K', 'old'), ('S', 'X', 'keep'), ('S', 'K', 'old');)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_close(older), SQLITE_OK);

    // Both duplicate rows are updated and the last one's id, 3, is returned. An existing uniqueId
    // returns its own id, and a new one gets the next id.
    EXPECT_EQ(saveCustomData("S", "K", "new"), 3);
    EXPECT_EQ(saveMessage("u2", "c"), 2);
    EXPECT_EQ(saveMessage("u3", "d"), 3);

    EXPECT_EQ(cli("SELECT tbl_name, name FROM sqlite_master WHERE type = 'index' ORDER BY name;"),
              "CustomData|CustomData_section_key\nMessage|Message_uniqueId\n");
    // Rows 1 and 3 both survive next to the new index, and the integrity check passes.
    EXPECT_EQ(cli("SELECT * FROM CustomData ORDER BY id; SELECT * FROM Message ORDER BY id; PRAGMA integrity_check;"),
              "1|S|K|new\n2|S|X|keep\n3|S|K|new\n1|u1|a\n2|u2|c\n3|u3|d\nok\n");
    std::string error;
    EXPECT_EQ(db::QueryCustomData("S", "X", &error), (std::vector<DbCustomData>{{2, "S", "X", "keep"}}));
    EXPECT_EQ(db::QueryMessages({"u1"}, &error), (std::vector<DbMessage>{{1, "u1", "a"}}));
    EXPECT_EQ(error, "");
}

struct Write {
    const char* section;
    const char* key;
    const char* value;
};

struct UpsertRow {
    const char* name;
    std::vector<Write> writes;
    std::vector<int> results;
    // The ids are assigned 1, 2, 3… in order of first insert, and an update keeps its row's id.
    std::vector<DbCustomData> rows; // the whole table afterwards, by id
};

void PrintTo(const UpsertRow& row, std::ostream* os)
{
    *os << row.name;
}

class CustomDataUpsertTest : public CacheDatabaseTest, public ::testing::WithParamInterface<UpsertRow> {};

TEST_P(CustomDataUpsertTest, KeepsOneRowPerSectionAndKey)
{
    const UpsertRow& row = GetParam();
    std::vector<int> results;
    // Every write, update or insert, must leave the error string untouched.
    for (const Write& write : row.writes) {
        std::string error = Untouched;
        results.push_back(saveCustomData(write.section, write.key, write.value, &error));
        EXPECT_EQ(error, Untouched);
    }
    EXPECT_EQ(results, row.results);

    std::set<std::pair<std::string, std::string>> pairs;
    std::vector<DbCustomData> table;
    // Queries each distinct section and key once and sorts the rows by id, so the rebuilt table
    // can be compared with the expected one. The count from sqlite3 then shows that no other rows
    // exist.
    for (const Write& write : row.writes) {
        if (pairs.insert({write.section, write.key}).second) {
            std::string error;
            for (const DbCustomData& found : db::QueryCustomData(write.section, write.key, &error)) {
                table.push_back(found);
            }
            EXPECT_EQ(error, "");
        }
    }
    std::sort(table.begin(), table.end(), [](const DbCustomData& a, const DbCustomData& b) { return a.id < b.id; });
    EXPECT_EQ(table, row.rows);
    EXPECT_EQ(cli("SELECT count(*) FROM CustomData;"), std::to_string(row.rows.size()) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    CustomDataRows, CustomDataUpsertTest,
    ::testing::Values(
        UpsertRow{"SameSectionAndKeyTwice",
                  {{"S", "K", "first"}, {"S", "K", "second"}},
                  {1, 1},
                  {{1, "S", "K", "second"}}},
        UpsertRow{"SameKeyOtherSection",
                  {{"S", "K", "a"}, {"T", "K", "b"}},
                  {1, 2},
                  {{1, "S", "K", "a"}, {2, "T", "K", "b"}}},
        UpsertRow{"SameSectionOtherKey",
                  {{"S", "K", "a"}, {"S", "L", "b"}},
                  {1, 2},
                  {{1, "S", "K", "a"}, {2, "S", "L", "b"}}},
        UpsertRow{"SectionAndKeySwapped",
                  {{"S", "K", "a"}, {"K", "S", "b"}},
                  {1, 2},
                  {{1, "S", "K", "a"}, {2, "K", "S", "b"}}},
        UpsertRow{"KeysDifferOnlyInCase",
                  {{"S", "k", "a"}, {"S", "K", "b"}},
                  {1, 2},
                  {{1, "S", "k", "a"}, {2, "S", "K", "b"}}},
        UpsertRow{"UpdateBetweenInserts",
                  {{"S", "A", "1"}, {"S", "B", "2"}, {"S", "A", "3"}, {"S", "C", "4"}},
                  {1, 2, 1, 3},
                  {{1, "S", "A", "3"}, {2, "S", "B", "2"}, {3, "S", "C", "4"}}}),
    [](const ::testing::TestParamInfo<UpsertRow>& info) { return std::string(info.param.name); });

TEST_F(CacheDatabaseTest, StoringTheSameUniqueIdTwiceLeavesOneRowWithTheSecondText)
{
    EXPECT_EQ(saveMessage("u1", "first"), 1);
    EXPECT_EQ(saveMessage("u2", "other"), 2);
    // The second save of "u1" returns the first row's id, and the query shows its text replaced.
    EXPECT_EQ(saveMessage("u1", "second"), 1);

    std::string error = Untouched;
    EXPECT_EQ(db::QueryMessages({"u1", "u2"}, &error),
              (std::vector<DbMessage>{{1, "u1", "second"}, {2, "u2", "other"}}));
    EXPECT_EQ(error, Untouched);
}

TEST_F(CacheDatabaseTest, UpsertIntoAnExistingFileUpdatesEveryDuplicateAndReturnsTheLastId)
{
    // Another writer may have left duplicates: the schema has no unique index.
    cli(R"(CREATE TABLE "CustomData" ("id" INTEGER PRIMARY KEY AUTOINCREMENT, "section" TEXT NOT NULL, )"
        R"("key" TEXT NOT NULL, "value" TEXT NOT NULL);)"
        R"(INSERT INTO CustomData VALUES (3, 'S', 'K', 'old'), (5, 'S', 'X', 'keep'), (7, 'S', 'K', 'old');)");

    // Every row for (S, K) is updated, and the call returns the last id, 7.
    EXPECT_EQ(saveCustomData("S", "K", "new"), 7);
    EXPECT_EQ(cli("SELECT id, value FROM CustomData ORDER BY id;"), "3|new\n5|keep\n7|new\n");
    // A new pair gets 8, one past the largest id in the table.
    EXPECT_EQ(saveCustomData("S", "Y", "added"), 8);
}

class ValueRoundTripTest : public CacheDatabaseTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ValueRoundTripTest, EveryColumnComesBackByteForByte)
{
    const std::string text = GetParam();
    std::string error = Untouched;

    // The same text goes into every column, so a value that reaches the table's SQL text would
    // show up as a missing table or a changed row.
    const int dataId = saveCustomData(text, text, text, &error);
    ASSERT_EQ(dataId, 1) << error;
    EXPECT_EQ(db::QueryCustomData(text, text, &error), (std::vector<DbCustomData>{{1, text, text, text}}));

    const int messageId = saveMessage(text, text, &error);
    ASSERT_EQ(messageId, 1) << error;
    EXPECT_EQ(db::QueryMessages({text}, &error), (std::vector<DbMessage>{{1, text, text}}));

    // Saved a second time it is found again, not stored twice.
    EXPECT_EQ(saveCustomData(text, text, text + "2", &error), 1);
    EXPECT_EQ(saveMessage(text, text + "2", &error), 1);
    EXPECT_EQ(error, Untouched);

    // The counts of 1 and 1 show the second saves updated in place. Three tables (CustomData,
    // Message and sqlite_sequence) show nothing was dropped.
    EXPECT_EQ(cli("SELECT count(*) FROM CustomData; SELECT count(*) FROM Message; "
                  "SELECT count(*) FROM sqlite_master WHERE type = 'table';"),
              "1\n1\n3\n");
}

INSTANTIATE_TEST_SUITE_P(
    Values, ValueRoundTripTest,
    ::testing::Values(std::string(), std::string("it's \"quoted\" `twice`"),
                      std::string("'); DROP TABLE CustomData; --"), std::string("\"); DROP TABLE \"Message\"; --"),
                      std::string("a\0b", 3), std::string("\0", 1), std::string("课堂 数据 ✓ 🎓"),
                      std::string("%_*?[]\\"), std::string("line\nbreak\r\ttab"),
                      std::string("\xff\xfe\x80 not UTF-8")));

TEST_F(CacheDatabaseTest, TextsDifferingAfterANulAreDifferentRows)
{
    // "a" and "a\0b" share their first byte. Distinct rows show the values are stored with their
    // full length, not cut at the NUL.
    const std::string withNul("a\0b", 3);
    EXPECT_EQ(saveCustomData("S", "a", "short"), 1);
    EXPECT_EQ(saveCustomData("S", withNul, "long"), 2);
    EXPECT_EQ(saveMessage("a", "short"), 1);
    EXPECT_EQ(saveMessage(withNul, "long"), 2);

    std::string error;
    EXPECT_EQ(db::QueryCustomData("S", "a", &error), (std::vector<DbCustomData>{{1, "S", "a", "short"}}));
    EXPECT_EQ(db::QueryCustomData("S", withNul, &error), (std::vector<DbCustomData>{{2, "S", withNul, "long"}}));
    EXPECT_EQ(db::QueryMessages({withNul}, &error), (std::vector<DbMessage>{{2, withNul, "long"}}));
    EXPECT_EQ(error, "");
}

TEST_F(CacheDatabaseTest, ThreadsSavingTheSameRowAtOnceLeaveOneRow)
{
    constexpr int Threads = 8;
    constexpr int Rounds = 4;
    // A row that exists from the start, so the reader never meets a missing table.
    ASSERT_EQ(saveCustomData("Seed", "Seed", "x"), 1);

    for (int round = 0; round < Rounds; ++round) {
        const std::string key = "K" + std::to_string(round);
        const std::string uniqueId = "U" + std::to_string(round);
        // Each thread counts itself in and spins until all Threads + 1 have arrived, so the saves
        // start as close together as possible.
        std::atomic<int> ready{0};
        std::vector<int> dataIds(Threads), messageIds(Threads);
        std::vector<std::string> errors(Threads);
        std::string readerError;
        std::vector<std::thread> threads;
        for (int i = 0; i < Threads; ++i) {
            threads.emplace_back([&, i] {
                ++ready;
                while (ready.load() < Threads + 1) {
                    std::this_thread::yield();
                }
                // Each writer saves the same key and uniqueId with its own text. Its error slot is
                // shared by its two calls and must stay empty.
                dataIds[i] = saveCustomData("S", key, "v" + std::to_string(i), &errors[i]);
                messageIds[i] = saveMessage(uniqueId, "m" + std::to_string(i), &errors[i]);
            });
        }
        threads.emplace_back([&] {
            ++ready;
            while (ready.load() < Threads + 1) {
                std::this_thread::yield();
            }
            // A reader running alongside the writers must never get an error.
            for (int i = 0; i < 20; ++i) {
                db::QueryCustomData("Seed", "Seed", &readerError);
            }
        });
        for (std::thread& thread : threads) {
            thread.join();
        }

        EXPECT_EQ(readerError, "");
        for (int i = 0; i < Threads; ++i) {
            EXPECT_EQ(errors[i], "") << "thread " << i;
            // Every thread must get the same row id for the same key: none of them inserts a
            // second row.
            EXPECT_EQ(dataIds[i], dataIds[0]);
            EXPECT_EQ(messageIds[i], messageIds[0]);
        }
        std::string error;
        EXPECT_EQ(db::QueryCustomData("S", key, &error).size(), 1u);
        EXPECT_EQ(db::QueryMessages({uniqueId}, &error).size(), 1u);
        EXPECT_EQ(error, "");
    }
    // One CustomData row per round plus the seed, and one Message row per round.
    EXPECT_EQ(cli("SELECT count(*) FROM CustomData; SELECT count(*) FROM Message;"),
              std::to_string(Rounds + 1) + "\n" + std::to_string(Rounds) + "\n");
}

struct InListRow {
    const char* name;
    std::vector<std::string> ids;
    // The ids are listed in the order QueryMessages returns them, not in the order of the input
    // list.
    std::vector<int> found; // row ids, in the order returned
};

void PrintTo(const InListRow& row, std::ostream* os)
{
    *os << row.name;
}

// 1000 "missingN" ids from 999 down to 0. At every multiple of 100, "m(i/100)" is added twice, so
// m9 through m0 appear twice each in reverse order, 1020 ids in all.
std::vector<std::string> manyIds()
{
    std::vector<std::string> ids;
    for (int i = 999; i >= 0; --i) {
        ids.push_back("missing" + std::to_string(i));
        if (i % 100 == 0) {
            ids.push_back("m" + std::to_string(i / 100));
            ids.push_back("m" + std::to_string(i / 100));
        }
    }
    return ids;
}

class InListTest : public CacheDatabaseTest, public ::testing::WithParamInterface<InListRow> {};

TEST_P(InListTest, FindsEachStoredIdOnceInStorageOrder)
{
    // "m0" to "m9" get ids 1 to 10, so each found message should have the uniqueId "m" followed by
    // its id minus one.
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(saveMessage("m" + std::to_string(i), "data" + std::to_string(i)), i + 1);
    }
    std::string error = Untouched;
    std::vector<int> found;
    for (const DbMessage& message : db::QueryMessages(GetParam().ids, &error)) {
        EXPECT_EQ(message.uniqueId, "m" + std::to_string(message.id - 1));
        EXPECT_EQ(message.customData, "data" + std::to_string(message.id - 1));
        found.push_back(message.id);
    }
    // Each stored id is found once, in id order, whatever order or repeats the list had.
    EXPECT_EQ(found, GetParam().found);
    EXPECT_EQ(error, Untouched);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, InListTest,
    ::testing::Values(InListRow{"Empty", {}, {}}, InListRow{"One", {"m3"}, {4}},
                      InListRow{"OneMissing", {"m10"}, {}}, InListRow{"Reversed", {"m9", "m5", "m0"}, {1, 6, 10}},
                      InListRow{"ManyWithMissesAndRepeats", manyIds(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}),
    [](const ::testing::TestParamInfo<InListRow>& info) { return std::string(info.param.name); });

TEST_F(CacheDatabaseTest, ListLongerThanTheParameterLimitFailsWithSqlitesText)
{
    ASSERT_EQ(saveMessage("m", "d"), 1);
    // A connection to a separate file is opened only to read SQLite's limit on bound parameters.
    db::sqlite::Connection probe;
    ASSERT_TRUE(probe.open(pathOf("probe.db"), 0));
    // One more than the limit. Every id counts against it, repeats included.
    std::vector<std::string> ids(static_cast<size_t>(probe.variableLimit()) + 1, "m");

    std::string error;
    EXPECT_TRUE(db::QueryMessages(ids, &error).empty());
    // Over the limit, the call returns nothing and passes SQLite's own error text through.
    EXPECT_EQ(error, "too many SQL variables");
    ids.pop_back();
    // At exactly the limit, the query succeeds and finds the one row.
    EXPECT_EQ(db::QueryMessages(ids, &error).size(), 1u);
}

TEST(CacheDatabaseJsonTest, MessageIsAnObjectOfTwoStringsWithoutTheId)
{
    // The id is left out, the keys come out in alphabetical order with three-space indentation,
    // and customData stays an escaped string, not nested JSON. The Chinese text is not escaped.
    EXPECT_EQ(db::MessageToJson(DbMessage{42, "课堂-1", R"({"a":[1,"二"]})"}),
              "{\n   \"customData\" : \"{\\\"a\\\":[1,\\\"二\\\"]}\",\n   \"uniqueId\" : \"课堂-1\"\n}\n");
}

TEST(CacheDatabaseJsonTest, MessagesAreAnArrayInListOrderAndNoMessagesAreNull)
{
    EXPECT_EQ(db::MessagesToJson({DbMessage{2, "b", "y"}, DbMessage{1, "a", "x"}}),
              "[\n"
              "   {\n      \"customData\" : \"y\",\n      \"uniqueId\" : \"b\"\n   },\n"
              "   {\n      \"customData\" : \"x\",\n      \"uniqueId\" : \"a\"\n   }\n"
              "]\n");
    // An empty list gives "null", not "[]".
    EXPECT_EQ(db::MessagesToJson({}), "null\n");
}

TEST(CacheDatabaseJsonTest, TextsWithControlCharactersParseBackUnchanged)
{
    // The explicit length of 11 keeps the embedded NUL. The text holds a quote, a backslash, a
    // newline, a tab, NUL and 0x01.
    const std::string awkward = std::string("q\"\\\n\t\0\x01 end", 11) + "中文";
    Json::Value parsed;
    const std::string text = db::MessagesToJson({DbMessage{1, awkward, awkward}});
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // The output is parsed with jsoncpp's reader, and both fields must come back equal to the
    // input, NUL included.
    ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &parsed, &errors)) << errors;
    ASSERT_TRUE(parsed.isArray());
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0]["uniqueId"].asString(), awkward);
    EXPECT_EQ(parsed[0]["customData"].asString(), awkward);
}

enum class Operation { SaveMessage, QueryMessages, SaveCustomData, QueryCustomData };

struct FailureRow {
    const char* name;
    Operation operation;
    // Prepares what the path names and returns it.
    std::string (*prepare)(const QTemporaryDir& dir);
    const char* error;
};

void PrintTo(const FailureRow& row, std::ostream* os)
{
    *os << row.name;
}

std::string inDir(const QTemporaryDir& dir, const QString& name)
{
    return QFile::encodeName(dir.filePath(name)).toStdString();
}

std::string aDirectory(const QTemporaryDir& dir)
{
    // A folder stands where the database file is expected.
    QDir(dir.path()).mkdir("folder.db");
    return inDir(dir, "folder.db");
}

std::string inAMissingFolder(const QTemporaryDir& dir)
{
    return inDir(dir, "missing/TarnCache.db");
}

std::string notADatabase(const QTemporaryDir& dir)
{
    QFile file(dir.filePath("text.db"));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // 4096 bytes of 'x', which SQLite does not recognize as a database.
    file.write(QByteArray(4096, 'x'));
    return inDir(dir, "text.db");
}

// No file exists at this path yet.
std::string aNewFile(const QTemporaryDir& dir)
{
    return inDir(dir, "new.db");
}

std::string notSet(const QTemporaryDir&)
{
    return std::string();
}

std::string withANul(const QTemporaryDir& dir)
{
    // The path has a NUL after "a", so it ends in "\0b.db".
    return inDir(dir, "a") + std::string("\0b.db", 5);
}

// True when the operation returned a non-empty result.
bool run(Operation operation, std::string* error)
{
    // A save counts as a result when it returns a non-zero id, and a query when it returns any
    // rows.
    switch (operation) {
    case Operation::SaveMessage:
        return db::InsertOrUpdateMessage(DbMessage{0, "u", "d"}, error) != 0;
    case Operation::QueryMessages:
        return !db::QueryMessages({"u"}, error).empty();
    case Operation::SaveCustomData:
        return db::InsertOrUpdateCustomData(DbCustomData{0, "s", "k", "v"}, error) != 0;
    case Operation::QueryCustomData:
        return !db::QueryCustomData("s", "k", error).empty();
    }
    return false;
}

// No SetUp here: each row sets its own path through prepare.
class FailureTest : public ::testing::TestWithParam<FailureRow> {
protected:
    void TearDown() override { db::SetDbPath(std::string()); }
    QTemporaryDir dir;
};

TEST_P(FailureTest, GivesAnEmptyResultAndTheErrorText)
{
    const FailureRow& row = GetParam();
    db::SetDbPath(row.prepare(dir));
    std::string error = Untouched;
    EXPECT_FALSE(run(row.operation, &error));
    EXPECT_EQ(error, row.error);
    // A null error pointer is allowed.
    EXPECT_FALSE(run(row.operation, nullptr));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailureTest,
    ::testing::Values(
        FailureRow{"SaveMessageIntoADirectory", Operation::SaveMessage, aDirectory, "unable to open database file"},
        FailureRow{"QueryMessagesFromADirectory", Operation::QueryMessages, aDirectory, "unable to open database file"},
        FailureRow{"SaveCustomDataIntoADirectory", Operation::SaveCustomData, aDirectory,
                   "unable to open database file"},
        FailureRow{"QueryCustomDataFromADirectory", Operation::QueryCustomData, aDirectory,
                   "unable to open database file"},
        FailureRow{"SaveMessageInAMissingFolder", Operation::SaveMessage, inAMissingFolder,
                   "unable to open database file"},
        FailureRow{"SaveCustomDataIntoATextFile", Operation::SaveCustomData, notADatabase, "file is not a database"},
        FailureRow{"QueryMessagesFromATextFile", Operation::QueryMessages, notADatabase, "file is not a database"},
        FailureRow{"QueryMessagesOnANewFile", Operation::QueryMessages, aNewFile, "no such table: Message"},
        FailureRow{"QueryCustomDataOnANewFile", Operation::QueryCustomData, aNewFile, "no such table: CustomData"},
        FailureRow{"SaveMessageWithoutAPath", Operation::SaveMessage, notSet, "database path is not set"},
        FailureRow{"QueryCustomDataWithoutAPath", Operation::QueryCustomData, notSet, "database path is not set"},
        FailureRow{"SaveCustomDataToAPathWithANul", Operation::SaveCustomData, withANul,
                   "database path contains a NUL character"}),
    [](const ::testing::TestParamInfo<FailureRow>& info) { return std::string(info.param.name); });

// The Message table exists but CustomData does not.
TEST_F(CacheDatabaseTest, QueryingOneTableDoesNotCreateTheOther)
{
    ASSERT_EQ(saveMessage("u", "d"), 1);
    std::string error;
    EXPECT_TRUE(db::QueryCustomData("s", "k", &error).empty());
    EXPECT_EQ(error, "no such table: CustomData");
    // The failed query created no CustomData table.
    EXPECT_EQ(cli("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name;"), "Message\nsqlite_sequence\n");
}

TEST_F(CacheDatabaseTest, RowIdBeyondTheRecordFailsAsUnknownAndChangesNothing)
{
    // 2147483648 is 2^31, one past the largest 32-bit int.
    cli(R"(CREATE TABLE "Message" ("id" INTEGER PRIMARY KEY AUTOINCREMENT, "uniqueId" TEXT NOT NULL, )"
        R"("customData" TEXT NOT NULL); INSERT INTO Message VALUES (2147483648, 'big', 'old');)");

    std::string error;
    // The existing uniqueId returns 0 together with the expected error text.
    EXPECT_EQ(saveMessage("big", "new", &error), 0);
    EXPECT_EQ(error, "unknown exeption");

    error.clear();
    // Even a new uniqueId fails, because AUTOINCREMENT would give it id 2147483649, which is also
    // past that bound.
    EXPECT_EQ(saveMessage("fresh", "new", &error), 0);
    EXPECT_EQ(error, "unknown exeption");

    error.clear();
    EXPECT_TRUE(db::QueryMessages({"big"}, &error).empty());
    EXPECT_EQ(error, "unknown exeption");

    // The stored row keeps its old text, and no "fresh" row was added.
    EXPECT_EQ(cli("SELECT id, uniqueId, customData FROM Message;"), "2147483648|big|old\n");
}

} // namespace

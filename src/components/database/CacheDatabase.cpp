#include "database/CacheDatabase.h"

#include "Log/log_helper.h"
#include "common/StyledJson.h"
#include "database/Sqlite.h"

#include <json/value.h>

#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

namespace components_database {

namespace {

constexpr int BusyTimeoutMs = 5000;
const char* const UnknownFailure = "unknown exeption";
const char* const PathNotSet = "database path is not set";

// The statements of one upsert. Parameters are numbered so that every statement binds the same
// list: ?1 is the value written, ?2 and on are the columns that identify the row. The index on
// those columns keeps the lookup from scanning the table; it is not unique, so files that older
// versions wrote (without it, possibly with duplicates) gain it at their next write.
struct UpsertSql {
    const char* createTable;
    const char* createIndex;
    const char* selectIds;
    const char* update;
    const char* insert;
};

const UpsertSql MessageUpsert{
    R"(CREATE TABLE IF NOT EXISTS "Message" ("id" INTEGER PRIMARY KEY AUTOINCREMENT, )"
    R"("uniqueId" TEXT NOT NULL, "customData" TEXT NOT NULL))",
    R"(CREATE INDEX IF NOT EXISTS "Message_uniqueId" ON "Message" ("uniqueId"))",
    R"(SELECT "id" FROM "Message" WHERE "uniqueId" = ?2)",
    R"(UPDATE "Message" SET "customData" = ?1 WHERE "uniqueId" = ?2)",
    R"(INSERT INTO "Message" ("uniqueId", "customData") VALUES (?2, ?1))",
};

const UpsertSql CustomDataUpsert{
    R"(CREATE TABLE IF NOT EXISTS "CustomData" ("id" INTEGER PRIMARY KEY AUTOINCREMENT, )"
    R"("section" TEXT NOT NULL, "key" TEXT NOT NULL, "value" TEXT NOT NULL))",
    R"(CREATE INDEX IF NOT EXISTS "CustomData_section_key" ON "CustomData" ("section", "key"))",
    R"(SELECT "id" FROM "CustomData" WHERE "key" = ?3 AND "section" = ?2)",
    R"(UPDATE "CustomData" SET "value" = ?1 WHERE "key" = ?3 AND "section" = ?2)",
    R"(INSERT INTO "CustomData" ("section", "key", "value") VALUES (?2, ?3, ?1))",
};

std::mutex pathMutex;
std::string dbPath;

std::string currentPath()
{
    std::lock_guard<std::mutex> lock(pathMutex);
    return dbPath;
}

// Runs body, which returns its result or nullopt with the failure text set; turns a failure or
// an exception into the caller's error text, a log line and an empty result.
template <typename Result, typename Body>
Result guarded(const char* operation, std::string* error, Body body)
{
    std::string failure;
    try {
        std::optional<Result> result = body(failure);
        if (result) {
            return std::move(*result);
        }
    } catch (...) {
        failure = UnknownFailure;
    }
    LogError("cache database %s failed: %s", operation, failure.c_str());
    if (error != nullptr) {
        *error = failure;
    }
    return Result();
}

bool openDatabase(sqlite::Connection& db, std::string& failure)
{
    const std::string path = currentPath();
    if (path.empty()) {
        failure = PathNotSet;
        return false;
    }
    if (!db.open(path, BusyTimeoutMs)) {
        failure = db.lastError();
        return false;
    }
    return true;
}

// The records hold 32-bit ids; a larger row id is a failure of ours, not of SQLite.
std::optional<int> recordId(int64_t rowId, std::string& failure)
{
    if (rowId < std::numeric_limits<int>::min() || rowId > std::numeric_limits<int>::max()) {
        LogError("cache database row id %lld does not fit a record", static_cast<long long>(rowId));
        failure = UnknownFailure;
        return std::nullopt;
    }
    return static_cast<int>(rowId);
}

bool bindAll(sqlite::Statement& statement, const std::vector<std::string>& values)
{
    for (size_t i = 0; i < values.size(); ++i) {
        if (!statement.bind(static_cast<int>(i + 1), values[i])) {
            return false;
        }
    }
    return statement.ok();
}

std::optional<int> upsert(const UpsertSql& sql, const std::vector<std::string>& parameters, std::string& failure)
{
    sqlite::Connection db;
    if (!openDatabase(db, failure)) {
        return std::nullopt;
    }
    sqlite::ImmediateTransaction transaction(db);
    if (!transaction.ok() || !db.exec(sql.createTable) || !db.exec(sql.createIndex)) {
        failure = db.lastError();
        return std::nullopt;
    }

    sqlite::Statement select(db, sql.selectIds);
    if (!bindAll(select, parameters)) {
        failure = db.lastError();
        return std::nullopt;
    }
    std::optional<int64_t> lastId;
    sqlite::Statement::Step step;
    while ((step = select.step()) == sqlite::Statement::Step::Row) {
        lastId = select.columnInt64(0);
    }
    if (step == sqlite::Statement::Step::Error) {
        failure = db.lastError();
        return std::nullopt;
    }

    sqlite::Statement write(db, lastId ? sql.update : sql.insert);
    if (!bindAll(write, parameters) || !write.run()) {
        failure = db.lastError();
        return std::nullopt;
    }
    if (!lastId) {
        lastId = db.lastInsertRowId();
    }
    // Checked before the commit, so a row whose id the caller cannot hold is rolled back.
    const std::optional<int> id = recordId(*lastId, failure);
    if (!id) {
        return std::nullopt;
    }
    if (!transaction.commit()) {
        failure = db.lastError();
        return std::nullopt;
    }
    return id;
}

// Runs a query that binds parameters in order and turns each row into a record with read.
template <typename Record, typename Read>
std::optional<std::vector<Record>> query(const std::string& sql, const std::vector<std::string>& parameters,
                                         std::string& failure, Read read)
{
    sqlite::Connection db;
    if (!openDatabase(db, failure)) {
        return std::nullopt;
    }
    sqlite::Statement statement(db, sql);
    if (!bindAll(statement, parameters)) {
        failure = db.lastError();
        return std::nullopt;
    }
    std::vector<Record> records;
    sqlite::Statement::Step step;
    while ((step = statement.step()) == sqlite::Statement::Step::Row) {
        const std::optional<int> id = recordId(statement.columnInt64(0), failure);
        if (!id) {
            return std::nullopt;
        }
        records.push_back(read(statement, *id));
    }
    if (step == sqlite::Statement::Step::Error) {
        failure = db.lastError();
        return std::nullopt;
    }
    return records;
}

Json::Value messageValue(const DbMessage& message)
{
    Json::Value value(Json::objectValue);
    value["uniqueId"] = message.uniqueId;
    value["customData"] = message.customData;
    return value;
}

} // namespace

void SetDbPath(const std::string& path)
{
    {
        std::lock_guard<std::mutex> lock(pathMutex);
        dbPath = path;
    }
    LogInfo("cache database path: %s", path.c_str());
}

int InsertOrUpdateMessage(const DbMessage& message, std::string* error)
{
    return guarded<int>("InsertOrUpdateMessage", error, [&](std::string& failure) {
        return upsert(MessageUpsert, {message.customData, message.uniqueId}, failure);
    });
}

std::vector<DbMessage> QueryMessages(const std::vector<std::string>& uniqueIds, std::string* error)
{
    return guarded<std::vector<DbMessage>>("QueryMessages", error, [&](std::string& failure) {
        // One parameter per id; SQLite accepts an empty list, which matches nothing.
        std::string sql = R"(SELECT "id", "uniqueId", "customData" FROM "Message" WHERE "uniqueId" IN ()";
        for (size_t i = 0; i < uniqueIds.size(); ++i) {
            sql += i == 0 ? "?" : ",?";
        }
        sql += ")";
        return query<DbMessage>(sql, uniqueIds, failure, [](const sqlite::Statement& row, int id) {
            return DbMessage{id, row.columnText(1), row.columnText(2)};
        });
    });
}

std::string MessageToJson(const DbMessage& message)
{
    try {
        return styledJson(messageValue(message));
    } catch (...) {
        LogError("cache database MessageToJson failed: %s", UnknownFailure);
        return std::string();
    }
}

std::string MessagesToJson(const std::vector<DbMessage>& messages)
{
    try {
        // Appending turns the null into an array, so an empty list stays null.
        Json::Value all;
        for (const DbMessage& message : messages) {
            all.append(messageValue(message));
        }
        return styledJson(all);
    } catch (...) {
        LogError("cache database MessagesToJson failed: %s", UnknownFailure);
        return std::string();
    }
}

int InsertOrUpdateCustomData(const DbCustomData& data, std::string* error)
{
    return guarded<int>("InsertOrUpdateCustomData", error, [&](std::string& failure) {
        return upsert(CustomDataUpsert, {data.value, data.section, data.key}, failure);
    });
}

std::vector<DbCustomData> QueryCustomData(const std::string& section, const std::string& key, std::string* error)
{
    return guarded<std::vector<DbCustomData>>("QueryCustomData", error, [&](std::string& failure) {
        const std::string sql =
            R"(SELECT "id", "section", "key", "value" FROM "CustomData" WHERE "key" = ?1 AND "section" = ?2)";
        return query<DbCustomData>(sql, {key, section}, failure, [](const sqlite::Statement& row, int id) {
            return DbCustomData{id, row.columnText(1), row.columnText(2), row.columnText(3)};
        });
    });
}

} // namespace components_database

#pragma once

#include <string>
#include <vector>

// The app's cache database: one SQLite file holding messages by unique id
// (table "Message") and custom data by section and key (table "CustomData").
//
// Guarantees: nothing throws. A failure leaves SQLite's message (or a clear
// text of ours; "unknown exeption" for a failure outside the storage layer,
// such as a row id that does not fit the 32-bit record field) in the error
// text and gives 0 or an empty list; on success the error text is left as the
// caller had it. An upsert reads and writes inside one immediate transaction,
// so two callers saving the same unique id (or section and key) at once leave
// one row; a failed upsert changes nothing. Values are bound as parameters and
// come back byte for byte. An upsert creates its table's index on the columns
// that identify a row when it is missing (files written without it gain it at
// their next write), so its cost does not grow with the table.
// Does not: delete rows, migrate a table of another shape, or keep a
// connection open between calls (the file is free once a call returns). A
// query list longer than SQLite's parameter limit fails with SQLite's text.
//
// Threading: every function may be called from any thread. Each operation
// opens its own connection; writers wait up to five seconds for one another's
// lock before failing with SQLite's "database is locked". The path is guarded
// by a mutex.
namespace components_database {

struct DbMessage {
    int id = 0;
    std::string uniqueId;
    std::string customData;
};

struct DbCustomData {
    int id = 0;
    std::string section;
    std::string key;
    std::string value;
};

// UTF-8 path of the database file; every later call uses it. Until it is set,
// operations fail with "database path is not set".
void SetDbPath(const std::string& path);

// Writes customData to every row with the record's uniqueId, or inserts a row
// when there is none (the record's id is ignored). Returns the id of the last
// row written, 0 on failure.
int InsertOrUpdateMessage(const DbMessage& message, std::string* error);

// Rows whose uniqueId is one of uniqueIds, in the order SQLite returns them.
std::vector<DbMessage> QueryMessages(const std::vector<std::string>& uniqueIds, std::string* error);

// Styled JSON object with the string members "customData" and "uniqueId".
std::string MessageToJson(const DbMessage& message);
// Styled JSON array of those objects; an empty list gives "null\n".
std::string MessagesToJson(const std::vector<DbMessage>& messages);

// As InsertOrUpdateMessage, keyed by section and key, writing value.
int InsertOrUpdateCustomData(const DbCustomData& data, std::string* error);

std::vector<DbCustomData> QueryCustomData(const std::string& section, const std::string& key, std::string* error);

} // namespace components_database

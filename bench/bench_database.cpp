// Custom-data upserts through the cache database layer against the sqlite3 C API doing the same
// statements in the same shape: a connection opened per call, the same busy timeout, one
// BEGIN IMMEDIATE transaction per row (create the table and index when missing, select the row,
// update or insert, commit).
//
// For each table size N (1,000, 10,000, 100,000), in each round, on new files:
//   fill: N upserts of new keys, from an empty file to N rows (time per upsert, averaged);
//   at N: 1,000 upserts that update keys spread over the N rows (the table stays at N rows).
// The two sides work on their own files in the same folder, interleaved in chunks of 100 upserts
// that alternate which side goes first, so both meet the same load on the machine. Prints per
// size the median, minimum and maximum over the rounds of each side's time per upsert and of the
// speed ratio ours/peer (the peer's time divided by ours), then the growth from 1,000 to 100,000
// rows.
//
// Usage: bench_database [rounds (default 3)] [folder for the database files (default /dev/shm)]
// The figures go to standard output; anything else the program prints (the log's echo) is sent
// to standard error so that no stray line lands among them.

#include "database/CacheDatabase.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Sizes[] = {1000, 10000, 100000};
constexpr int UpdatesAtSize = 1000;
constexpr size_t ChunkRows = 100;
constexpr int BusyTimeoutMs = 5000; // the layer's

const char* const Section = "Bench";
const char* const CreateTable = R"(CREATE TABLE IF NOT EXISTS "CustomData" ("id" INTEGER PRIMARY KEY AUTOINCREMENT, )"
                                R"("section" TEXT NOT NULL, "key" TEXT NOT NULL, "value" TEXT NOT NULL))";
const char* const CreateIndex =
    R"(CREATE INDEX IF NOT EXISTS "CustomData_section_key" ON "CustomData" ("section", "key"))";
const char* const SelectIds = R"(SELECT "id" FROM "CustomData" WHERE "key" = ?3 AND "section" = ?2)";
const char* const Update = R"(UPDATE "CustomData" SET "value" = ?1 WHERE "key" = ?3 AND "section" = ?2)";
const char* const Insert = R"(INSERT INTO "CustomData" ("section", "key", "value") VALUES (?2, ?3, ?1))";

struct Row {
    std::string key;
    std::string value;
};

// The work of one run: the fill, then the updates at the full size.
struct Work {
    std::vector<Row> fill;
    std::vector<Row> updates;
};

Work workOf(int rows)
{
    Work work;
    for (int i = 0; i < rows; ++i) {
        work.fill.push_back({"key" + std::to_string(i), "{\"value\":" + std::to_string(i) + ",\"text\":\"课堂数据\"}"});
    }
    for (int i = 0; i < UpdatesAtSize; ++i) {
        const int k = static_cast<int>(static_cast<long long>(i) * rows / UpdatesAtSize);
        work.updates.push_back({"key" + std::to_string(k), "{\"value\":" + std::to_string(-k) + "}"});
    }
    return work;
}

// One upsert; returns the row id written, 0 on failure.
using Upsert = std::function<int(const std::string& path, const Row& row)>;

int ourUpsert(const std::string&, const Row& row)
{
    std::string error;
    const int id = components_database::InsertOrUpdateCustomData({0, Section, row.key, row.value}, &error);
    if (id == 0) {
        std::fprintf(stderr, "layer upsert of %s failed: %s\n", row.key.c_str(), error.c_str());
    }
    return id;
}

bool peerFailed(sqlite3* db, const char* what)
{
    std::fprintf(stderr, "peer %s failed: %s\n", what, sqlite3_errmsg(db));
    return false;
}

bool peerExec(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK || peerFailed(db, sql);
}

bool peerBind(sqlite3* db, sqlite3_stmt* statement, const Row& row)
{
    return (sqlite3_bind_text(statement, 1, row.value.data(), static_cast<int>(row.value.size()), SQLITE_STATIC) ==
                SQLITE_OK &&
            sqlite3_bind_text(statement, 2, Section, -1, SQLITE_STATIC) == SQLITE_OK &&
            sqlite3_bind_text(statement, 3, row.key.data(), static_cast<int>(row.key.size()), SQLITE_STATIC) ==
                SQLITE_OK) ||
           peerFailed(db, "bind");
}

// The same statements and transaction as the layer's upsert, written directly on the C API.
int peerUpsertIn(sqlite3* db, const Row& row)
{
    if (!peerExec(db, "BEGIN IMMEDIATE") || !peerExec(db, CreateTable) || !peerExec(db, CreateIndex)) {
        return 0;
    }
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(db, SelectIds, -1, &select, nullptr) != SQLITE_OK || !peerBind(db, select, row)) {
        sqlite3_finalize(select);
        return 0;
    }
    sqlite3_int64 id = 0;
    int rc;
    while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
        id = sqlite3_column_int64(select, 0);
    }
    sqlite3_finalize(select);
    if (rc != SQLITE_DONE) {
        return peerFailed(db, "select");
    }
    sqlite3_stmt* write = nullptr;
    if (sqlite3_prepare_v2(db, id != 0 ? Update : Insert, -1, &write, nullptr) != SQLITE_OK ||
        !peerBind(db, write, row)) {
        sqlite3_finalize(write);
        return 0;
    }
    rc = sqlite3_step(write);
    sqlite3_finalize(write);
    if (rc != SQLITE_DONE) {
        return peerFailed(db, "write");
    }
    if (id == 0) {
        id = sqlite3_last_insert_rowid(db);
    }
    return peerExec(db, "COMMIT") ? static_cast<int>(id) : 0;
}

int peerUpsert(const std::string& path, const Row& row)
{
    sqlite3* db = nullptr;
    int id = 0;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        peerFailed(db, "open");
    } else {
        sqlite3_busy_timeout(db, BusyTimeoutMs);
        id = peerUpsertIn(db, row);
        if (id == 0 && !sqlite3_get_autocommit(db)) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    sqlite3_close_v2(db);
    return id;
}

// Seconds for rows [begin, end), or a negative number on failure. Fill rows must get the ids
// 1, 2, ... in order; updates must find a row.
double timeUpserts(const Upsert& upsert, const std::string& path, const std::vector<Row>& rows, size_t begin,
                   size_t end, bool fill)
{
    const Clock::time_point start = Clock::now();
    for (size_t i = begin; i < end; ++i) {
        const int id = upsert(path, rows[i]);
        if (id == 0 || (fill && id != static_cast<int>(i + 1))) {
            std::fprintf(stderr, "upsert %zu gave id %d\n", i, id);
            return -1;
        }
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

long long rowCount(const std::string& path)
{
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;
    long long count = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, R"(SELECT count(*) FROM "CustomData")", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        count = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    sqlite3_close_v2(db);
    return count;
}

struct Side {
    Upsert upsert;
    std::string path;
    std::vector<double> fill;   // seconds per upsert, one per round
    std::vector<double> atSize; // the same
};

// Both sides do the same rows, each on its own file, in chunks that alternate which side goes
// first, so that both meet the same state of the machine. Adds each side's seconds per upsert.
bool interleaved(Side* sides[2], const std::vector<Row>& rows, bool fill, double perUpsert[2])
{
    double seconds[2] = {0, 0};
    for (size_t begin = 0, chunk = 0; begin < rows.size(); begin += ChunkRows, ++chunk) {
        const size_t end = std::min(rows.size(), begin + ChunkRows);
        for (int turn = 0; turn < 2; ++turn) {
            const int side = (turn + static_cast<int>(chunk % 2)) % 2;
            const double elapsed = timeUpserts(sides[side]->upsert, sides[side]->path, rows, begin, end, fill);
            if (elapsed < 0) {
                return false;
            }
            seconds[side] += elapsed;
        }
    }
    for (int side = 0; side < 2; ++side) {
        perUpsert[side] = seconds[side] / static_cast<double>(rows.size());
    }
    return true;
}

// One round at one size, on new files; false on failure or a table that does not hold the rows.
bool runRound(Side& ours, Side& peer, const Work& work)
{
    Side* sides[2] = {&ours, &peer};
    for (Side* side : sides) {
        QFile::remove(QFile::decodeName(side->path.c_str()));
    }
    double fill[2];
    double atSize[2];
    if (!interleaved(sides, work.fill, true, fill) || !interleaved(sides, work.updates, false, atSize)) {
        return false;
    }
    for (int i = 0; i < 2; ++i) {
        const long long count = rowCount(sides[i]->path);
        QFile::remove(QFile::decodeName(sides[i]->path.c_str()));
        if (count != static_cast<long long>(work.fill.size())) {
            std::fprintf(stderr, "%s holds %lld rows\n", sides[i]->path.c_str(), count);
            return false;
        }
        sides[i]->fill.push_back(fill[i]);
        sides[i]->atSize.push_back(atSize[i]);
    }
    return true;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::vector<double> ratios(const std::vector<double>& ours, const std::vector<double>& peer)
{
    std::vector<double> out;
    for (size_t i = 0; i < ours.size(); ++i) {
        out.push_back(peer[i] / ours[i]);
    }
    return out;
}

void printMicros(FILE* out, const char* label, const std::vector<double>& seconds)
{
    const auto [min, max] = std::minmax_element(seconds.begin(), seconds.end());
    std::fprintf(out, "  %-26s median %7.1f  min %7.1f  max %7.1f  us/upsert\n", label, median(seconds) * 1e6,
                 *min * 1e6, *max * 1e6);
}

void printRatio(FILE* out, const char* label, const std::vector<double>& values)
{
    const auto [min, max] = std::minmax_element(values.begin(), values.end());
    std::fprintf(out, "  %-26s median %7.2f  min %7.2f  max %7.2f\n", label, median(values), *min, *max);
}

// The figures get standard output to themselves; everything else written there goes to stderr.
FILE* figuresStream()
{
    const int figures = ::dup(STDOUT_FILENO);
    if (figures < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        return nullptr;
    }
    return ::fdopen(figures, "w");
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: %s [rounds] [folder]\n", argv[0]);
        return 2;
    }
    FILE* out = figuresStream();
    if (out == nullptr) {
        std::perror("cannot set up the figures' output");
        return 1;
    }
    const QString folder = argc > 2 ? QFile::decodeName(argv[2]) : QStringLiteral("/dev/shm");
    QTemporaryDir temporary(QDir(folder).filePath("bench-database-XXXXXX"));
    if (!temporary.isValid()) {
        std::fprintf(stderr, "cannot create a folder in %s\n", qPrintable(folder));
        return 1;
    }
    const std::string ourPath = QFile::encodeName(temporary.filePath("layer.db")).toStdString();
    const std::string peerPath = QFile::encodeName(temporary.filePath("peer.db")).toStdString();
    components_database::SetDbPath(ourPath);

    std::fprintf(out, "bench_database: %d rounds, files in %s, sqlite %s\n", rounds, qPrintable(temporary.path()),
                 sqlite3_libversion());
    std::fprintf(out, "fill: N new keys from an empty file; at N: %d updates spread over N rows\n", UpdatesAtSize);
    std::fflush(out);

    std::vector<Work> work;
    std::vector<Side> ours, peer;
    for (int size : Sizes) {
        work.push_back(workOf(size));
        ours.push_back({ourUpsert, ourPath, {}, {}});
        peer.push_back({peerUpsert, peerPath, {}, {}});
    }
    for (int round = 0; round < rounds; ++round) {
        for (size_t s = 0; s < std::size(Sizes); ++s) {
            if (!runRound(ours[s], peer[s], work[s])) {
                return 1;
            }
        }
        std::fprintf(stderr, "round %d of %d done\n", round + 1, rounds);
    }

    for (size_t s = 0; s < std::size(Sizes); ++s) {
        std::fprintf(out, "\n%d rows\n", Sizes[s]);
        printMicros(out, "fill, ours", ours[s].fill);
        printMicros(out, "fill, peer", peer[s].fill);
        printRatio(out, "fill, speed ours/peer", ratios(ours[s].fill, peer[s].fill));
        printMicros(out, "at N, ours", ours[s].atSize);
        printMicros(out, "at N, peer", peer[s].atSize);
        printRatio(out, "at N, speed ours/peer", ratios(ours[s].atSize, peer[s].atSize));
    }
    const size_t last = std::size(Sizes) - 1;
    std::fprintf(out, "\ngrowth, time per upsert at %d rows / at %d rows (medians)\n", Sizes[last], Sizes[0]);
    std::fprintf(out, "  fill: ours %.2f  peer %.2f\n", median(ours[last].fill) / median(ours[0].fill),
                 median(peer[last].fill) / median(peer[0].fill));
    std::fprintf(out, "  at N: ours %.2f  peer %.2f\n", median(ours[last].atSize) / median(ours[0].atSize),
                 median(peer[last].atSize) / median(peer[0].atSize));
    std::fclose(out);
    return 0;
}

// Custom-data upserts per second through the cache database layer (one connection and one
// immediate transaction per call, as the app makes them) against the sqlite3 command-line tool
// running the same statements in a single transaction.
//
// Usage: bench_database [rows (default 10000)] [folder for the database files (default: a
// temporary folder)]. Prints both rates and their ratio; it sets no thresholds.

#include "database/CacheDatabase.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string keyOf(int i)
{
    return "key" + std::to_string(i);
}

std::string valueOf(int i)
{
    return "{\"value\":" + std::to_string(i) + ",\"text\":\"课堂数据\"}";
}

std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? "''" : std::string(1, c);
    }
    return out + "'";
}

// Returns the elapsed seconds, or a negative number on failure.
double benchLayer(const std::string& path, int rows)
{
    components_database::SetDbPath(path);
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < rows; ++i) {
        std::string error;
        if (components_database::InsertOrUpdateCustomData({0, "Bench", keyOf(i), valueOf(i)}, &error) == 0) {
            std::fprintf(stderr, "upsert %d failed: %s\n", i, error.c_str());
            return -1;
        }
    }
    return secondsSince(start);
}

// The same select-then-write per row, as SQL the tool can run without branching.
std::string upsertScript(int rows)
{
    std::string script = "BEGIN IMMEDIATE;\n"
                         "CREATE TABLE IF NOT EXISTS \"CustomData\" (\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, "
                         "\"section\" TEXT NOT NULL, \"key\" TEXT NOT NULL, \"value\" TEXT NOT NULL);\n";
    for (int i = 0; i < rows; ++i) {
        const std::string section = quoted("Bench");
        const std::string key = quoted(keyOf(i));
        const std::string value = quoted(valueOf(i));
        const std::string match = "\"key\" = " + key + " AND \"section\" = " + section;
        script += "UPDATE \"CustomData\" SET \"value\" = " + value + " WHERE " + match + ";\n";
        script += "INSERT INTO \"CustomData\" (\"section\", \"key\", \"value\") SELECT " + section + ", " + key +
                  ", " + value + " WHERE NOT EXISTS (SELECT 1 FROM \"CustomData\" WHERE " + match + ");\n";
    }
    return script + "COMMIT;\n";
}

double benchTool(const QString& path, const QString& scriptPath, int rows)
{
    QFile script(scriptPath);
    if (!script.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(scriptPath));
        return -1;
    }
    script.write(QByteArray::fromStdString(upsertScript(rows)));
    script.close();

    QProcess tool;
    tool.setStandardInputFile(scriptPath);
    const Clock::time_point start = Clock::now();
    tool.start("sqlite3", {path});
    const bool finished = tool.waitForStarted(10000) && tool.waitForFinished(600000);
    const double seconds = secondsSince(start);
    if (!finished || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        std::fprintf(stderr, "sqlite3 failed: %s\n", tool.readAllStandardError().constData());
        tool.kill();
        tool.waitForFinished(5000);
        return -1;
    }
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    const int rows = argc > 1 ? std::atoi(argv[1]) : 10000;
    if (rows <= 0) {
        std::fprintf(stderr, "usage: %s [rows] [folder]\n", argv[0]);
        return 2;
    }
    QTemporaryDir temporary(argc > 2 ? QDir(QFile::decodeName(argv[2])).filePath("bench-XXXXXX") : QString());
    if (!temporary.isValid()) {
        std::fprintf(stderr, "cannot create a folder for the database files\n");
        return 1;
    }

    const double layer = benchLayer(QFile::encodeName(temporary.filePath("layer.db")).toStdString(), rows);
    const double tool = benchTool(temporary.filePath("tool.db"), temporary.filePath("upserts.sql"), rows);
    if (layer <= 0 || tool <= 0) {
        return 1;
    }

    const double layerRate = rows / layer;
    const double toolRate = rows / tool;
    // The layer's log echo ends without a line break.
    std::printf("\nfolder: %s\n", qPrintable(temporary.path()));
    std::printf("cache database layer: %d upserts in %.3f s, %.0f upserts/s (one transaction each)\n", rows, layer,
                layerRate);
    std::printf("sqlite3 tool:         %d upserts in %.3f s, %.0f upserts/s (one transaction, process start "
                "included)\n",
                rows, tool, toolRate);
    std::printf("ratio tool/layer: %.1f\n", toolRate / layerRate);
    return 0;
}

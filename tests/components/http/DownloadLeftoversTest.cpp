/*
 * Tests that a download clears the partial files left by writers that ended. The test creates part
 * files named after an ended process, the current process and its parent, plus names that nearly
 * match the pattern. It runs one blocking download to file.bin and checks which files remain.
 * endedProcessId supplies a process id that is not running, because the child is reaped before its
 * id is returned.
 */
#include "http/SyncRequests.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "HttpTestSupport.h"
#include "support/LoopbackServer.h"

using HttpClient::HttpResult;
using HttpTesting::HttpTest;

namespace {

class DownloadLeftovers : public HttpTest {};

// The id of a process that has ended and been reaped.
pid_t endedProcessId()
{
    // The child exits at once, and waitpid reaps it, so the returned id belongs to no live process
    // when the rows are built.
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

QString number(qint64 value)
{
    return QString::number(value);
}

} // namespace

// A writer killed mid-download leaves "<name>.<pid>-<n>.part"; the next download to that name
// clears those of ended processes only.
TEST_F(DownloadLeftovers, NextDownloadRemovesTemporaryFilesOfEndedProcessesOnly)
{
    LoopbackServer server;
    server.route("GET", "/file.bin", Route::reply(200, "whole"));
    QTemporaryDir folder;
    // One ended id serves every row that should be removed, so those rows differ from the kept
    // ones only in name shape or in owner.
    const QString ended = number(endedProcessId());

    struct Row {
        QString name;
        bool removed;
    };
    // Only the first two rows match the exact pattern for this target with an ended process. The
    // other rows differ by target name, suffix, separator or missing counter, or they name a
    // running process.
    const std::vector<Row> rows = {
        {"file.bin." + ended + "-0.part", true},
        {"file.bin." + ended + "-17.part", true},
        {"file.bin." + number(getpid()) + "-999.part", false},  // this process may be writing it
        {"file.bin." + number(getppid()) + "-0.part", false},   // a running process
        {"other.bin." + ended + "-0.part", false},              // another target's
        {"file.bin." + ended + "-0.part.keep", false},
        {"file.bin.x" + ended + "-0.part", false},
        {"file.bin." + ended + ".part", false},
    };
    for (const Row& row : rows) {
        QFile file(folder.filePath(row.name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("half");
    }

    // The download itself must succeed. The cleanup is judged only by the folder listing
    // afterwards.
    const HttpResult result = HttpClient::downloadSync(server.baseUrl() + "/file.bin",
                                                       QFile::encodeName(folder.filePath("file.bin")).toStdString(),
                                                       nullptr);

    ASSERT_TRUE(result.ok) << result.curlMessage;
    const QStringList left = QDir(folder.path()).entryList(QDir::Files);
    EXPECT_TRUE(left.contains("file.bin"));
    // Each row must be gone exactly when it is marked removed. A cleanup that removes too much
    // fails just as one that removes nothing.
    for (const Row& row : rows) {
        EXPECT_EQ(left.contains(row.name), !row.removed) << row.name.toStdString();
    }
}

/*
 * Checks parentProcessId against the system's own answers for this process, for a child started
 * under an awkward name, for process 0 and for a child already reaped, where it expects 0 for the
 * last two.
 */
#include "platform/Processes.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

TEST(Processes, ParentProcessIdComesFromTheSystemsRecord)
{
    // A command name with ") " in it must not shift the fields that follow it.
    QTemporaryDir folder;
    const QString program = folder.filePath("odd) name");
    // Copying the sleep binary gives the child a command name that contains ') ', and copying its
    // permissions keeps the copy executable.
    ASSERT_TRUE(QFile::copy("/bin/sleep", program));
    QFile::setPermissions(program, QFile::permissions("/bin/sleep"));
    QProcess child;
    child.start(program, {"30"});
    ASSERT_TRUE(child.waitForStarted(10000));
    const qint64 pid = child.processId();

    EXPECT_EQ(platform::parentProcessId(platform::ownProcessId()), ::getppid());
    EXPECT_EQ(platform::parentProcessId(pid), platform::ownProcessId());
    EXPECT_EQ(platform::parentProcessId(0), 0);

    child.kill();
    ASSERT_TRUE(child.waitForFinished(10000));
    EXPECT_EQ(platform::parentProcessId(pid), 0) << "a reaped process has no record";
}

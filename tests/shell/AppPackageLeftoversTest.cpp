/*
 * Checks that updateRccFile deletes stray "<package>.XXXXXX" copies in the public root and its
 * Backup folder while keeping similar names. It then checks that the installed package matches the
 * new one.
 */
#include "shell/AppIdentity.h"
#include "shell/AppPackage.h"
#include "shell/AppPaths.h"
#include "support/PrivatePublicRoot.h"
#include "support/RccPackage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

} // namespace

// A process killed while Qt renames a finished copy into place leaves "<name>.XXXXXX" beside the
// package or its backup; the next update removes those and nothing else.
TEST(AppPackageLeftovers, UpdateRemovesCopiesAKilledUpdateLeftBesideThePackageAndBackup)
{
    usePrivatePublicRoot();
    // The app name makes the package "left.rcc", and every row is named against that prefix.
    setAppName("left");
    QTemporaryDir sources;
    ASSERT_TRUE(writeFile(sources.filePath("pkg/marker"), "next"));
    const QString next = sources.filePath("next.rcc");
    ASSERT_TRUE(packWithRcc(sources.path(), {"pkg/marker"}, next));
    const QString root = publicRoot();
    ASSERT_TRUE(writeFile(appPath(AppRccFile), "current"));

    struct Row {
        QString name;
        bool removed;
    };
    // Only a suffix of exactly six letters is removed. A three-letter suffix, a suffix containing
    // a digit, a seven-letter suffix and another app's name all stay.
    const std::vector<Row> rows = {
        {"left.rcc.AbCdEf", true},
        {"Backup/left.rcc.xYzWvU", true},
        {"left.rcc.bak", false},
        {"left.rcc.AbCdE1", false},
        {"left.rcc.AbCdEfG", false},
        {"other.rcc.AbCdEf", false},
        {"Backup/left.rcc.orig", false},
    };
    for (const Row& row : rows)
        ASSERT_TRUE(writeFile(root + row.name, "a copy"));

    EXPECT_TRUE(updateRccFile(next));

    // Each row is checked on its own, and its name is added to any failure message.
    for (const Row& row : rows)
        EXPECT_EQ(QFile::exists(root + row.name), !row.removed) << row.name.toStdString();
    QFile package(appPath(AppRccFile));
    ASSERT_TRUE(package.open(QIODevice::ReadOnly));
    QFile expected(next);
    ASSERT_TRUE(expected.open(QIODevice::ReadOnly));
    EXPECT_EQ(package.readAll(), expected.readAll());
}

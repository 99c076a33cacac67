/*
 * Checks chooseFolder's non-interactive path. With TARN_NONINTERACTIVE set it returns
 * TARN_NONINTERACTIVE_FOLDER exactly, spaces and non-ASCII text included, and an empty string once
 * that variable is unset; both variables are put back afterwards.
 */
#include "shell/FolderChooser.h"

#include <QByteArray>

#include <gtest/gtest.h>

// Runs without a display: the non-interactive answer never needs a dialog.
TEST(FolderChooser, NonInteractiveRunsAnswerTheConfiguredFolderOrCancel)
{
    const QByteArray savedMode = qgetenv("TARN_NONINTERACTIVE");
    const QByteArray savedFolder = qgetenv("TARN_NONINTERACTIVE_FOLDER");
    qputenv("TARN_NONINTERACTIVE", "1");

    qputenv("TARN_NONINTERACTIVE_FOLDER", "/data/课件 folder");
    EXPECT_EQ(chooseFolder(nullptr, QStringLiteral("选择目录"), QStringLiteral("./")), QStringLiteral("/data/课件 folder"));
    qunsetenv("TARN_NONINTERACTIVE_FOLDER");
    EXPECT_EQ(chooseFolder(nullptr, QStringLiteral("选择目录"), QStringLiteral("./")), QString());

    qputenv("TARN_NONINTERACTIVE", savedMode);
    qputenv("TARN_NONINTERACTIVE_FOLDER", savedFolder);
}

#pragma once

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

// A fixture with a private temporary folder: native paths in it, files written into it, and what
// it holds (hidden entries included).
class TempFolderTest : public ::testing::Test {
protected:
    std::string path(const QString& name) const { return QFile::encodeName(dir.filePath(name)).toStdString(); }

    std::string write(const QString& name, const std::string& content) const
    {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content.data(), static_cast<qint64>(content.size()));
        return path(name);
    }

    QStringList names() const { return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); }

    QTemporaryDir dir;
};

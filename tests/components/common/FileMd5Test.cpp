// The digest of a file, against real files, one of them growing after it was opened.

#include "common/FileMd5.h"
#include "common/OrdinaryFile.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Bytes that differ from piece to piece of the reader, so a misplaced piece changes the digest.
QByteArray patterned(int size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + i * 7 + i / 1021);
    return bytes;
}

std::string md5Of(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toStdString();
}

bool write(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode)
{
    QFile file(path);
    return file.open(mode) && file.write(bytes) == bytes.size();
}

} // namespace

TEST(FileMd5, DigestsTheWholeFileInPieces)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const int size : {0, 1, 1024 * 1024, 3 * 1024 * 1024 + 17}) {
        const QString path = folder.filePath(QString::number(size));
        const QByteArray bytes = patterned(size, 'a');
        ASSERT_TRUE(write(path, bytes, QIODevice::WriteOnly));
        EXPECT_EQ(fileMd5(path), md5Of(bytes)) << size;
    }
    EXPECT_EQ(fileMd5(folder.filePath("missing")), "");
}

// The reader takes the size the file had when it was opened, whatever is appended afterwards.
TEST(FileMd5, FileGrownAfterOpeningIsDigestedToItsSizeAtOpening)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const int size : {0, 10, 2 * 1024 * 1024 + 5}) {
        SCOPED_TRACE(size);
        const QString path = folder.filePath(QString::number(size));
        const QByteArray original = patterned(size, 'a');
        const QByteArray appended = patterned(1024 * 1024 + 3, 'z');
        ASSERT_TRUE(write(path, original, QIODevice::WriteOnly));

        int64_t sizeAtOpening = -1;
        std::string reason;
        const int descriptor = openOrdinaryFile(QFile::encodeName(path).toStdString(), sizeAtOpening, reason);
        ASSERT_GE(descriptor, 0) << reason;
        EXPECT_EQ(sizeAtOpening, size);
        ASSERT_TRUE(write(path, appended, QIODevice::Append));
        EXPECT_EQ(md5OfOpenFile(descriptor, sizeAtOpening), md5Of(original));
        ::close(descriptor);

        EXPECT_EQ(fileMd5(path), md5Of(original + appended));
    }
}

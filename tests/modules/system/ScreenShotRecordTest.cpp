// The shell's record of the pictures grabWindow wrote, against real files: damaged, oversized,
// replaced by a named pipe or a folder, and read by instances made after the writer's.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "common/PathConfinement.h"
#include "modules/system/ScreenShotRecord.h"
#include "support/TestFiles.h"

namespace {

class ScreenShotRecordTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(work.isValid()); }

    // A picture that exists, by its resolved path.
    QString picture(const QString& name)
    {
        writeTextFile(work.filePath(name), "picture");
        return PathConfinement::resolved(work.filePath(name));
    }

    void writeRecord(const QByteArray& bytes) { writeTextFile(recordPath(), bytes); }
    QByteArray recordBytes() { return readTextFile(recordPath()); }

    QString recordPath() { return work.filePath("ScreenShots.record"); }
    ScreenShotRecord record() { return ScreenShotRecord(recordPath()); }

    QTemporaryDir work;
};

struct Answer {
    bool withoutWaiting;
    bool value;
};

// Runs the call on a thread of its own. Should it wait on the pipe, a writer comes and goes
// until it returns, so that the thread always ends.
Answer answerBesidePipe(const QByteArray& pipe, std::function<bool()> call)
{
    auto asked = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = asked->get_future();
    std::thread caller([asked, call] { asked->set_value(call()); });
    const bool withoutWaiting = answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        const int writer = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
    }
    caller.join();
    return {withoutWaiting, answer.get()};
}

} // namespace

// Nothing but the file holds the record: a new instance, as after a restart, sees every change.
TEST_F(ScreenShotRecordTest, InstancesMadeLaterSeeWhatEarlierOnesRemembered)
{
    const QString first = picture("20240101120000.png");
    const QString second = picture("20240101120001.jpg");
    EXPECT_FALSE(record().contains(first));
    ASSERT_TRUE(ScreenShotRecord(recordPath()).remember(first));
    ASSERT_TRUE(ScreenShotRecord(recordPath()).remember(second));
    EXPECT_TRUE(record().contains(first));
    EXPECT_TRUE(record().contains(second));
    EXPECT_TRUE(ScreenShotRecord(recordPath()).forget(first));
    EXPECT_FALSE(record().contains(first));
    EXPECT_TRUE(record().contains(second));
    EXPECT_TRUE(record().forget(first));
    EXPECT_EQ(recordBytes(), QFile::encodeName(second) + "\n");
}

// Only whole, clean, absolute paths count; a damaged line costs only itself, and the next change
// leaves nothing of the damage in the file.
TEST_F(ScreenShotRecordTest, DamagedLinesCountForNothing)
{
    const QString kept = picture("20240101120000.png");
    const QString named = picture("20240101120001.png");
    const QByteArray bytes = QFile::encodeName(named);
    const QByteArray nul(1, '\0');
    struct Row {
        QByteArray line;
        const char* what;
    };
    const std::vector<Row> rows = {
        {bytes + "\r", "a carriage return"},
        {" " + bytes, "a leading space"},
        {bytes + "\t", "a tab"},
        {bytes + nul, "a NUL"},
        {bytes + "/", "a trailing slash"},
        {bytes.mid(1), "no leading slash"},
        {QFile::encodeName(work.path()) + "//" + "20240101120001.png", "a doubled slash"},
        {QFile::encodeName(work.path()) + "/x/../20240101120001.png", "a climb"},
        {bytes + "\xc3", "invalid UTF-8"},
        {"/" + QByteArray(ScreenShotRecord::MaxPathBytes, 'a'), "too long"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        writeRecord("\xff\xfe" + nul + "junk\n" + row.line + "\n" + QFile::encodeName(kept) + "\n");
        EXPECT_FALSE(record().contains(named));
        EXPECT_FALSE(record().contains(QString::fromUtf8(row.line)));
        EXPECT_TRUE(record().contains(kept));
        ASSERT_TRUE(record().remember(named));
        EXPECT_EQ(recordBytes(), QFile::encodeName(kept) + "\n" + bytes + "\n");
    }
}

// A file grown beyond every bound is read from its last MaxFileBytes only, and written back
// within them.
TEST_F(ScreenShotRecordTest, ReadsNoFurtherThanTheLastMaxFileBytes)
{
    const QString oldest = picture("20240101120000.png");
    const QString newest = picture("20240101120001.png");
    const QByteArray filler = "/" + QByteArray(ScreenShotRecord::MaxPathBytes - 1, 'f') + "\n";
    QByteArray bytes = QFile::encodeName(oldest) + "\n";
    while (bytes.size() <= ScreenShotRecord::MaxFileBytes)
        bytes += filler;
    writeRecord(bytes + QFile::encodeName(newest) + "\n");
    EXPECT_FALSE(record().contains(oldest));
    EXPECT_TRUE(record().contains(newest));
    ASSERT_TRUE(record().remember(picture("20240101120002.png")));
    EXPECT_TRUE(record().contains(newest));
    EXPECT_LE(recordBytes().size(), ScreenShotRecord::MaxFileBytes);
}

// A file cut at its read bound inside a line holds nothing of that line, not even the whole path
// the line ends with.
TEST_F(ScreenShotRecordTest, ACutLineHoldsNoPathItEndsWith)
{
    const QString older = picture("20240101120000.png");
    const QString ending = picture("20240101120001.png");
    const QString newest = picture("20240101120002.png");
    const QByteArray endingLine = QFile::encodeName(ending) + "\n";
    const QByteArray newestLine = QFile::encodeName(newest) + "\n";
    // Damaged filler (no leading slash): it counts for nothing, so no bound on entries hides the path.
    QByteArray tail = endingLine;
    const qint64 fill = ScreenShotRecord::MaxFileBytes - endingLine.size() - newestLine.size();
    const QByteArray fillerLine = QByteArray(4095, 'f') + "\n";
    for (qint64 left = fill; left > 0;) {
        const qint64 size = std::min<qint64>(left, fillerLine.size());
        tail += size == fillerLine.size() ? fillerLine : QByteArray(int(size - 1), 'f') + "\n";
        left -= size;
    }
    tail += newestLine;
    ASSERT_EQ(tail.size(), ScreenShotRecord::MaxFileBytes);
    // The read starts at the first byte of `ending`, inside the line "/cut" + ending.
    writeRecord(QFile::encodeName(older) + "\n/cut" + tail);

    EXPECT_FALSE(record().contains(ending));
    EXPECT_FALSE(record().contains(older));
    EXPECT_TRUE(record().contains(newest));
    ASSERT_TRUE(record().remember(older));
    EXPECT_EQ(recordBytes(), newestLine + QFile::encodeName(older) + "\n");
}

// Each path counts once, at its last line: the record keeps the order of last appearances, and
// its bound counts pictures, not lines.
TEST_F(ScreenShotRecordTest, EachPathCountsOnceAtItsLastLine)
{
    const QString a = picture("a.png"), b = picture("b.png"), c = picture("c.png"), d = picture("d.png");
    const auto line = [](const QString& path) { return QFile::encodeName(path) + "\n"; };
    writeRecord(line(a) + line(b) + line(a) + line(c) + "damaged\n" + line(b));
    ASSERT_TRUE(record().remember(d));
    EXPECT_EQ(recordBytes(), line(a) + line(c) + line(b) + line(d));

    writeRecord(line(c) + line(a) + line(b) + line(a) + line(c) + line(a));
    ASSERT_TRUE(record().remember(d));
    EXPECT_EQ(recordBytes(), line(b) + line(c) + line(a) + line(d));

    // MaxEntries pictures, the oldest of them written again and again after the others.
    std::vector<QString> pictures;
    QByteArray bytes;
    for (int i = 0; i < ScreenShotRecord::MaxEntries; ++i) {
        pictures.push_back(picture(QStringLiteral("p%1.png").arg(i)));
        bytes += line(pictures.back());
    }
    for (int i = 0; i < 50; ++i)
        bytes += line(pictures[0]);
    writeRecord(bytes);
    EXPECT_TRUE(record().contains(pictures[1]));
    EXPECT_TRUE(record().contains(pictures[0]));
    ASSERT_TRUE(record().remember(d));
    const QByteArray written = recordBytes();
    EXPECT_EQ(written.count('\n'), ScreenShotRecord::MaxEntries);
    EXPECT_TRUE(written.startsWith(line(pictures[2]))) << "the oldest by last appearance goes first";
    EXPECT_TRUE(written.endsWith(line(pictures[999]) + line(pictures[0]) + line(d)));
}

// Bounded in entries, when read and when written: the oldest pictures go first, and so do
// pictures that no longer exist.
TEST_F(ScreenShotRecordTest, KeepsTheNewestPicturesThatStillExist)
{
    std::vector<QString> pictures;
    QByteArray bytes;
    for (int i = 0; i <= ScreenShotRecord::MaxEntries; ++i) {
        pictures.push_back(picture(QStringLiteral("p%1.png").arg(i)));
        bytes += QFile::encodeName(pictures.back()) + "\n";
    }
    writeRecord(bytes);
    EXPECT_FALSE(record().contains(pictures[0]));
    EXPECT_TRUE(record().contains(pictures[1]));
    EXPECT_TRUE(record().contains(pictures.back()));

    const QString another = picture("another.png");
    ASSERT_TRUE(record().remember(another));
    EXPECT_EQ(recordBytes().count('\n'), ScreenShotRecord::MaxEntries);
    EXPECT_FALSE(record().contains(pictures[1]));
    EXPECT_TRUE(record().contains(pictures[2]));
    EXPECT_TRUE(record().contains(another));

    ASSERT_TRUE(QFile::remove(pictures[5]));
    ASSERT_TRUE(record().remember(picture("yet-another.png")));
    EXPECT_FALSE(record().contains(pictures[5]));
    EXPECT_TRUE(record().contains(pictures[2]));
}

// What is at the record's path but is no regular file is neither waited on nor written over:
// nothing is remembered while it is there.
TEST_F(ScreenShotRecordTest, NeverWaitsOnOrReplacesWhatIsNotARegularFile)
{
    const QString path = picture("20240101120000.png");
    const QByteArray pipe = QFile::encodeName(recordPath());
    ASSERT_EQ(mkfifo(pipe.constData(), 0600), 0);
    const ScreenShotRecord onPipe = record();
    const Answer contained = answerBesidePipe(pipe, [onPipe, path] { return onPipe.contains(path); });
    EXPECT_TRUE(contained.withoutWaiting);
    EXPECT_FALSE(contained.value);
    const Answer remembered = answerBesidePipe(pipe, [onPipe, path] { return onPipe.remember(path); });
    EXPECT_TRUE(remembered.withoutWaiting);
    EXPECT_FALSE(remembered.value);
    struct stat info {};
    ASSERT_EQ(::lstat(pipe.constData(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));

    ASSERT_EQ(::unlink(pipe.constData()), 0);
    ASSERT_TRUE(QDir().mkdir(recordPath()));
    EXPECT_FALSE(record().remember(path));
    EXPECT_FALSE(record().contains(path));
    EXPECT_TRUE(QFileInfo(recordPath()).isDir());

    EXPECT_FALSE(ScreenShotRecord(QString()).remember(path));
    EXPECT_FALSE(ScreenShotRecord(QString()).contains(path));
}

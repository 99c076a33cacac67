// The screenshot slots against a real window under the test X server, real files and the cache
// database's custom data.

#include "webhost/WebHostFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>
#include <QWindow>

#include <memory>
#include <vector>

#include "common/PathConfinement.h"
#include "database/CacheDatabase.h"
#include "modules/system/ScreenShotRecord.h"
#include "modules/system/SystemUtil.h"
#include "support/TestFiles.h"
#include "webhost/PageRegistry.h"

using ostrel_lumio::CWebEngine;
using ostrel_lumio::SystemUtil;

namespace {

// A window full of noise: a JPEG of it does not fit the size limit at high quality.
class NoisyWindow : public QWidget {
public:
    NoisyWindow() : noise(2000, 1000, QImage::Format_RGB32)
    {
        QRandomGenerator random(7);
        for (int y = 0; y < noise.height(); ++y) {
            auto* line = reinterpret_cast<quint32*>(noise.scanLine(y));
            for (int x = 0; x < noise.width(); ++x)
                line[x] = 0xff000000u | (random.generate() & 0xffffffu);
        }
        resize(noise.size());
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).drawImage(0, 0, noise); }

private:
    QImage noise;
};

class ScreenShotsTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(webApplication(), nullptr);
        ASSERT_TRUE(work.isValid());
        components_database::SetDbPath(QFile::encodeName(work.filePath("TarnCache.db")).toStdString());
        module.setPageName(QStringLiteral("shots"));
        qunsetenv("TARN_NONINTERACTIVE_FOLDER");
    }

    void TearDown() override
    {
        qunsetenv("TARN_NONINTERACTIVE_FOLDER");
        if (window) {
            removePage(QStringLiteral("shots"));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    void openWindow()
    {
        window = std::make_unique<NoisyWindow>();
        auto* view = new CWebEngine(window.get());
        view->hide();
        view->setPageName(QStringLiteral("shots"));
        registerPage(QStringLiteral("shots"), view);
        ASSERT_TRUE(showAppAddress(view));
        window->show();
        ASSERT_TRUE(waitUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
    }

    void store(const char* key, const QString& value)
    {
        ASSERT_TRUE(module.setCustomData(QStringLiteral("ScreenShot"), QLatin1String(key), value));
    }

    QString stored(const char* key) { return module.getCustomData(QStringLiteral("ScreenShot"), QLatin1String(key)); }

    QTemporaryDir work;
    SystemUtil module;
    std::unique_ptr<NoisyWindow> window;
};

QJsonObject parsed(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// The answer uploadFile gives for a path, with credentials whose plain-http endpoint is refused
// only once the file passed: "the file is not in the app's folders" tells a refused file.
QString uploadAnswer(SystemUtil& module, const QString& path)
{
    QString text;
    bool answered = false;
    const QMetaObject::Connection connection =
        QObject::connect(&module, &SystemUtil::onUploadLogSucc, [&](bool, const QString& answer) {
            text = answer;
            answered = true;
        });
    module.uploadFile(R"({"endPoint":"http://198.51.100.7/"})", path);
    const bool arrived = waitUntil([&] { return answered; });
    QObject::disconnect(connection);
    return arrived ? text : QStringLiteral("no answer");
}

} // namespace

// The page's sub-folder is one plain name; anything else leaves no folder, created or answered.
TEST_F(ScreenShotsTest, FolderNameMustBeOnePlainComponent)
{
    const QString dir = work.filePath("shots");
    store("Dir", dir);
    struct Row {
        QString name;
        QString folder;
    };
    const std::vector<Row> rows = {
        {"lesson", dir + "/lesson"}, {"课堂 1", dir + "/课堂 1"}, {"", dir + "/"},
        {"a/b", ""},                 {"../up", ""},             {"a\\b", ""},
        {".", ""},                   {"..", ""},
    };
    for (const Row& row : rows) {
        store("FolderName", row.name);
        EXPECT_EQ(module.getScreenShotDir(), row.folder) << row.name.toStdString();
        if (!row.folder.isEmpty()) {
            EXPECT_TRUE(QFileInfo(row.folder).isDir()) << row.name.toStdString();
        }
    }
    EXPECT_FALSE(QFileInfo::exists(dir + "/a")) << "no folder made for a name with a slash";
    EXPECT_FALSE(QFileInfo::exists(work.filePath("up")));
}

// The chooser's answer is stored without the page's sub-folder at its end (cut once, never
// inside the path); a cancel keeps the stored folder; an unusable one falls back.
TEST_F(ScreenShotsTest, ChosenFolderIsStoredWithoutTheTrailingSubFolder)
{
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    const QString before = work.filePath("before");
    struct Row {
        QString name;
        QString chosen;  // empty: the chooser is cancelled
        QString answer;
        QString dir;     // stored afterwards
    };
    const std::vector<Row> rows = {
        {"a", work.filePath("data/art/a"), work.filePath("data/art"), work.filePath("data/art")},
        {"a", work.filePath("data/art"), work.filePath("data/art"), work.filePath("data/art")},
        {"lesson", work.filePath("x/lesson/lesson"), work.filePath("x/lesson"), work.filePath("x/lesson")},
        {"", work.filePath("plain/"), work.filePath("plain/"), work.filePath("plain/")},
        {"a", "", before, before},
        {"..", work.filePath("c"), "", pictures},
        // A folder that never serves is not usable either.
        {"a", "/", "", before},
    };
    for (const Row& row : rows) {
        const std::string label = row.name.toStdString() + " " + row.chosen.toStdString();
        store("Dir", before);
        store("FolderName", row.name);
        if (row.chosen.isEmpty())
            qunsetenv("TARN_NONINTERACTIVE_FOLDER");
        else
            qputenv("TARN_NONINTERACTIVE_FOLDER", QFile::encodeName(row.chosen));
        EXPECT_EQ(module.selectScreenShotDir(QString()), row.answer) << label;
        EXPECT_EQ(stored("Dir"), row.dir) << label;
        if (!row.answer.isEmpty()) {
            EXPECT_EQ(module.getScreenShotDir(), row.dir + "/" + row.name) << label;
        }
    }

    qputenv("TARN_NONINTERACTIVE_FOLDER", QFile::encodeName(work.filePath("never")));
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    EXPECT_EQ(module.selectScreenShotDir("DESKTOP"), desktop);
    EXPECT_EQ(stored("Dir"), desktop);
    EXPECT_EQ(module.selectScreenShotDir("ELSEWHERE"), "");
    EXPECT_EQ(stored("Dir"), "");
}

// The picture is the window at its size, or a JPEG at the asked width within the size limit.
TEST_F(ScreenShotsTest, GrabWritesThePictureOfTheWindowIntoTheFolder)
{
    openWindow();
    const QString folder = work.filePath("shots/lesson");
    store("Dir", work.filePath("shots"));
    store("FolderName", "lesson");
    struct Row {
        bool compress;
        int width;
        QSize size;
    };
    const std::vector<Row> rows = {
        {false, 800, {2000, 1000}}, {true, 800, {800, 400}},    {true, 1999, {1999, 999}},
        {true, 3000, {2000, 1000}}, {true, 0, {2000, 1000}},    {true, -5, {2000, 1000}},
    };
    for (const Row& row : rows) {
        const std::string label = std::to_string(row.compress) + " " + std::to_string(row.width);
        const QJsonObject answer = parsed(module.grabWindow(row.compress, row.width));
        const QString local = answer.value("local").toString();
        EXPECT_TRUE(answer.value("succ").toBool()) << label;
        EXPECT_EQ(QFileInfo(local).path(), folder) << label;
        EXPECT_EQ(QFileInfo(local).suffix(), row.compress ? "jpg" : "png") << label;
        EXPECT_EQ(answer.value("url").toString(), QUrl::fromLocalFile(local).toString()) << label;
        const QImage picture(local);
        EXPECT_EQ(picture.size(), row.size) << label;
        EXPECT_NE(picture.pixel(10, 10), picture.pixel(row.size.width() / 2, row.size.height() / 2)) << label;
        if (row.compress && row.width == 800) {
            EXPECT_LE(QFileInfo(local).size(), 256000) << label;
        }
        QFile::remove(local);
    }

    // No usable folder, or no window: nothing is written.
    store("FolderName", "..");
    EXPECT_FALSE(parsed(module.grabWindow(true, 800)).value("succ").toBool());
    store("FolderName", "lesson");
    SystemUtil elsewhere;
    elsewhere.setPageName(QStringLiteral("no-such-page"));
    EXPECT_FALSE(parsed(elsewhere.grabWindow(false, 0)).value("succ").toBool());
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(QDir(work.filePath("shots")).entryList(QDir::Files).isEmpty());
}

// A stored "Dir" of "/", the home folder or a folder above it or above the public root counts as
// none: the picture folder serves instead, for the folder answered and for where grabWindow writes.
TEST_F(ScreenShotsTest, StoredFolderThatNeverServesFallsBackToThePictures)
{
    const QByteArray savedHome = qgetenv("HOME");
    const QString home = work.filePath("home");
    qputenv("HOME", QFile::encodeName(home));
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    ASSERT_TRUE(pictures.startsWith(home));
    const QString abovePublicRoot = QFileInfo(QDir::cleanPath(publicRoot())).path();
    store("FolderName", "lesson");
    for (const QString& dir : {QStringLiteral("/"), home, home + "/", work.path(), work.filePath("home/../.."),
                               abovePublicRoot}) {
        store("Dir", dir);
        EXPECT_EQ(module.getScreenShotDir(), pictures + "/lesson") << dir.toStdString();
    }
    store("Dir", work.filePath("shots"));
    EXPECT_EQ(module.getScreenShotDir(), work.filePath("shots/lesson"));

    openWindow();
    store("Dir", "/");
    const QString local = parsed(module.grabWindow(false, 0)).value("local").toString();
    EXPECT_EQ(QFileInfo(local).path(), pictures + "/lesson");
    EXPECT_TRUE(QFileInfo(local).isFile());
    EXPECT_FALSE(QFileInfo::exists("/lesson"));
    qputenv("HOME", savedHome);
}

// A page-stored folder holds the user's own files: one whose name has the shape of a picture's is
// neither deleted nor sent; what grabWindow wrote is, also by a module made after a restart, and
// only once: a file that comes later under that name is the user's again.
TEST_F(ScreenShotsTest, OnlyPicturesGrabWindowWroteAreDeletedOrSentFromAStoredFolder)
{
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(work.filePath("home")));
    const QString scans = work.filePath("home/Documents/scans");
    const QString usersFile = scans + "/20240101123456.jpg";
    writeTextFile(usersFile, "the user's scan");
    store("Dir", scans);
    store("FolderName", "");
    openWindow();

    const QString outside = QStringLiteral("the file is not in the app's folders");
    const QString sendable = QStringLiteral("the endpoint must be https");
    EXPECT_FALSE(module.deleteLocalFile(usersFile));
    EXPECT_EQ(readTextFile(usersFile), "the user's scan");
    EXPECT_EQ(uploadAnswer(module, usersFile), outside);

    const QString grabbed = parsed(module.grabWindow(true, 800)).value("local").toString();
    ASSERT_EQ(QFileInfo(grabbed).path(), scans);
    EXPECT_EQ(uploadAnswer(module, grabbed), sendable);

    SystemUtil restarted;
    restarted.setPageName(QStringLiteral("shots"));
    EXPECT_EQ(uploadAnswer(restarted, grabbed), sendable);
    EXPECT_TRUE(restarted.deleteLocalFile(grabbed));
    EXPECT_FALSE(QFileInfo::exists(grabbed));
    writeTextFile(grabbed, "the user's file under the same name");
    EXPECT_FALSE(restarted.deleteLocalFile(grabbed));
    EXPECT_EQ(uploadAnswer(restarted, grabbed), outside);
    EXPECT_TRUE(QFileInfo::exists(grabbed));
    EXPECT_EQ(readTextFile(usersFile), "the user's scan");
    qputenv("HOME", savedHome);
}

// The picture's path has each separator once, whatever the folder's text ends with or holds.
TEST_F(ScreenShotsTest, GrabAnswersAPathWithoutRepeatedSlashes)
{
    openWindow();
    struct Row {
        QString dir;
        QString name;
        QString folder;
    };
    const std::vector<Row> rows = {
        {work.filePath("shots"), "", work.filePath("shots")},
        {work.filePath("shots") + "/", "", work.filePath("shots")},
        {work.filePath("shots") + "/", "lesson", work.filePath("shots/lesson")},
        {work.path() + "//shots", "lesson", work.filePath("shots/lesson")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE((row.dir + " " + row.name).toStdString());
        store("Dir", row.dir);
        store("FolderName", row.name);
        const QJsonObject answer = parsed(module.grabWindow(false, 0));
        const QString local = answer.value("local").toString();
        EXPECT_TRUE(answer.value("succ").toBool());
        EXPECT_FALSE(local.contains("//")) << local.toStdString();
        EXPECT_EQ(QFileInfo(local).path(), row.folder);
        EXPECT_EQ(answer.value("url").toString(), QUrl::fromLocalFile(local).toString());
        EXPECT_TRUE(module.deleteLocalFile(local));
        EXPECT_FALSE(QFileInfo::exists(local));
    }
}

// A damaged record names nothing it does not hold whole, and the next picture is recorded anew.
TEST_F(ScreenShotsTest, ADamagedRecordMakesNoUsersFileTheShells)
{
    const QString folder = work.filePath("shots/lesson");
    const QString usersFile = folder + "/20240101123456.png";
    writeTextFile(usersFile, "the user's picture");
    store("Dir", work.filePath("shots"));
    store("FolderName", "lesson");
    const QByteArray resolvedFolder = QFile::encodeName(PathConfinement::resolved(folder));
    const QByteArray name = "20240101123456.png";
    const QByteArray named = resolvedFolder + "/" + name;
    const QByteArray nul(1, '\0');
    // Each line nearly names the user's file: with a NUL, a line break of another system, a
    // relative, doubled or climbing form, or cut by invalid UTF-8.
    const QByteArray damaged = "\xff\xfe" + nul + named + nul + "\n" + named + "\r\n" + named.mid(1) + "\n" +
                               resolvedFolder + "//" + name + "\n" + resolvedFolder + "/sub/../" + name + "\n" +
                               named + "\xc3\n";
    writeTextFile(ScreenShotRecord::appRecord().path(), damaged);
    EXPECT_FALSE(module.deleteLocalFile(usersFile));
    EXPECT_TRUE(QFileInfo::exists(usersFile));

    openWindow();
    const QString grabbed = parsed(module.grabWindow(false, 0)).value("local").toString();
    ASSERT_TRUE(QFileInfo::exists(grabbed));
    EXPECT_TRUE(module.deleteLocalFile(grabbed));
    EXPECT_FALSE(QFileInfo::exists(grabbed));
    EXPECT_FALSE(module.deleteLocalFile(usersFile));
    EXPECT_TRUE(QFileInfo::exists(usersFile));
}

/*
 * Tests the splash functions under a virtual X server, with one QApplication that is created only
 * if that server is running and is kept until the process exits. Each test sets an app name and
 * places a one-colour splash image, either inside a package built with the resource compiler and
 * registered, or at the app's path under a private public root. The test then checks the top-level
 * QSplashScreen widgets, their colour and their message. TearDown finishes any splash, destroys
 * deferred deletions and unregisters the packages, so the next test starts with no splash.
 * Disabling the splash cannot be undone, so that test runs its body in a re-executed child through
 * EXPECT_EXIT.
 */
#include "shell/AppIdentity.h"
#include "shell/AppPaths.h"
#include "shell/SplashScreen.h"
#include "support/ChildProcess.h"
#include "support/RccPackage.h"
#include "support/Xvfb.h"
#include "support/PrivatePublicRoot.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QResource>
#include <QSplashScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// The public root, in a private folder unless something already chose one.
QString privatePublicRoot()
{
    usePrivatePublicRoot();
    return publicRoot();
}

bool write(const QString& path, const QByteArray& data)
{
    // mkpath creates the missing parent folders, so a nested app path can be written on first use;
    // the result is true only if every byte was written.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

bool writeImage(const QString& path, const QColor& colour)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The image is filled with a single colour, so any one pixel, such as the one shownColour
    // reads, tells a red package image from a blue copied one.
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(colour);
    return image.save(path, "PNG");
}

// A real package made by Qt's resource compiler from files already in `source`; "" on failure.
QString buildPackage(const QString& source, const QStringList& files)
{
    const QString package = source + "/package.rcc";
    // An empty QString marks failure, and registerPackage asserts against it.
    return packWithRcc(source, files, package) ? package : QString();
}

QList<QSplashScreen*> splashes()
{
    QList<QSplashScreen*> list;
    // Only top-level widgets are scanned. A splash that is finished but still waiting for deferred
    // deletion is still counted, which is why the tests flush deletions before checking that the
    // list is empty.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (QSplashScreen* splash = qobject_cast<QSplashScreen*>(widget)) {
            list << splash;
        }
    }
    return list;
}

QColor shownColour(QSplashScreen* splash)
{
    // This reads one pixel of the shown pixmap and compares it with the colour that writeImage
    // used to fill the whole image.
    return splash->pixmap().toImage().pixelColor(1, 1);
}

void deleteFinishedSplashes()
{
    // Objects scheduled for deferred deletion are destroyed now, so a finished splash no longer
    // appears in splashes().
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

std::string message(const char* text)
{
    // The splash message is expected to be exactly this styled div followed by the text, with no
    // closing tag.
    return std::string("<div style='color:#FFF;font-size:15px'>") + text;
}

// The enabled flag is cleared for good, so the end of the splash runs in a re-executed copy of
// this test program. "" means success.
[[noreturn]] void finish(const std::string& failure)
{
    if (!failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
    }
    // The streams are flushed before std::exit, so the failure text reaches the parent's captured
    // output, and exit code 0 or 1 is what EXPECT_EXIT checks.
    std::fflush(nullptr);
    std::exit(failure.empty() ? 0 : 1);
}

class SplashScreenTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Only one application object may exist per process, so one made by an earlier suite is
        // reused.
        if (QCoreApplication::instance()) {
            return;
        }
        // Both live until the process ends: widgets of other tests may outlive this suite.
        static std::unique_ptr<XvfbServer> server = std::make_unique<XvfbServer>();
        static int argc = 1;
        static char name[] = "app_tests";
        static char* argv[] = {name, nullptr};
        // Without a running server no QApplication is made, and SetUp then skips every test.
        if (server->isRunning()) {
            // The xcb platform is forced so that widgets open on the virtual server.
            qputenv("QT_QPA_PLATFORM", "xcb");
            new QApplication(argc, argv);
        }
    }

    void SetUp() override
    {
        // A plain QCoreApplication cannot host widgets, so the test is skipped unless the instance
        // is a QApplication.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
            GTEST_SKIP() << "no X display for widgets";
        }
        // The splash images these tests write at appPath must land inside the private public root.
        privatePublicRoot();
    }

    void TearDown() override
    {
        // finishSplash with no window closes any splash a test left open, and the deletion flush
        // removes it before the next test counts splashes.
        finishSplash(nullptr);
        deleteFinishedSplashes();
        for (const QString& package : registered_) {
            QResource::unregisterResource(package);
        }
    }

    // Registers a package for `app` holding a splash image of `colour`, or none when invalid.
    void registerPackage(const QString& app, const QColor& colour)
    {
        if (!folder_) {
            folder_ = std::make_unique<QTemporaryDir>();
        }
        const QString source = folder_->path() + "/" + app;
        // config.json is always packed, so a package is still built when no image is added.
        QStringList files = {app + "/config.json"};
        ASSERT_TRUE(write(source + "/" + app + "/config.json", R"({"version":"1"})"));
        // An invalid colour such as QColor() asks for a package without a splash image, as the
        // copied-image test uses.
        if (colour.isValid()) {
            ASSERT_TRUE(writeImage(source + "/" + app + "/splashScreen.png", colour));
            files << app + "/splashScreen.png";
        }
        const QString package = buildPackage(source, files);
        ASSERT_FALSE(package.isEmpty());
        ASSERT_TRUE(QResource::registerResource(package));
        // The package is recorded so TearDown can unregister it.
        registered_ << package;
    }

    // Made on first use only: a test that ends its process early never leaves it behind.
    std::unique_ptr<QTemporaryDir> folder_;
    QStringList registered_;
};

// This runs inside the EXPECT_EXIT child and collects every failure as a line instead of stopping
// at the first; an empty result means success.
std::string splashEndsWithTheFirstPageAndStaysGone()
{
    setAppName("ending");
    if (!writeImage(appPath(SplashImageFile), Qt::blue)) {
        return "no image written";
    }
    std::string failure;
    // The first message brings up the splash, and it must still be there after a page window is
    // shown and another message arrives.
    updateSplash("初始化界面...");
    QWidget first;
    first.show();
    updateSplash("渲染页面...");
    if (splashes().size() != 1) {
        failure += "no splash while the first page loads\n";
    }
    // The window is finished first, then the splash is disabled, then deletions are flushed; after
    // these steps no splash may remain and isSplashEnabled must be false.
    finishSplash(&first);
    disableSplash();
    deleteFinishedSplashes();
    if (!splashes().isEmpty()) {
        failure += "splash still there after the first page\n";
    }
    if (isSplashEnabled()) {
        failure += "splash still enabled\n";
    }
    // A second page window loading later neither shows nor touches a splash.
    QWidget second;
    second.show();
    updateSplash("渲染页面...");
    finishSplash(&second);
    deleteFinishedSplashes();
    if (!splashes().isEmpty()) {
        failure += "a later message brought a splash back\n";
    }
    // Finishing the splash against a window must leave that window visible.
    if (!second.isVisible()) {
        failure += "the second window was hidden\n";
    }
    return failure;
}

} // namespace

TEST_F(SplashScreenTest, WithoutAnImageThereIsNoSplashAndMessagesDoNothing)
{
    setAppName("nosplash");
    // No image exists for this app, so nothing is shown, and because nothing disabled the splash
    // it stays enabled.
    EXPECT_FALSE(showSplash());
    updateSplash("初始化...");
    EXPECT_TRUE(splashes().isEmpty());
    EXPECT_TRUE(isSplashEnabled());
}

TEST_F(SplashScreenTest, FirstMessageShowsTheCopiedImageAndLaterMessagesReplaceTheText)
{
    // The package has no splash image; an earlier run copied one to the public root.
    registerPackage("copied", QColor());
    setAppName("copied");
    ASSERT_TRUE(writeImage(appPath(SplashImageFile), Qt::blue));

    // The first update also prints lines to stdout, and these are captured here to be checked
    // below.
    testing::internal::CaptureStdout();
    updateSplash("初始化...");
    const std::string said = testing::internal::GetCapturedStdout();
    ASSERT_EQ(splashes().size(), 1);
    QSplashScreen* splash = splashes().first();
    EXPECT_TRUE(splash->isVisible());
    EXPECT_EQ(shownColour(splash), QColor(Qt::blue));
    EXPECT_EQ(splash->message().toStdString(), message("初始化..."));
    EXPECT_NE(said.find("显示splashscreen"), std::string::npos) << said;
    EXPECT_NE(said.find("更新splashscreen 初始化..."), std::string::npos) << said;

    updateSplash("初始化组件...");
    ASSERT_EQ(splashes().size(), 1);
    // A later message reuses the same splash widget and only replaces its text.
    EXPECT_EQ(splashes().first(), splash);
    EXPECT_EQ(splash->message().toStdString(), message("初始化组件..."));
}

TEST_F(SplashScreenTest, PackageImageWinsOverTheCopy)
{
    registerPackage("packaged", Qt::red);
    setAppName("packaged");
    // A blue copy is also written at the app path, so seeing red proves the package image is
    // preferred.
    ASSERT_TRUE(writeImage(appPath(SplashImageFile), Qt::blue));
    ASSERT_TRUE(showSplash());
    ASSERT_EQ(splashes().size(), 1);
    EXPECT_EQ(shownColour(splashes().first()), QColor(Qt::red));
}

TEST_F(SplashScreenTest, ImageThatDoesNotDecodeShowsNoSplash)
{
    setAppName("broken");
    // The file exists but is not a PNG, so showSplash must fail to decode it and show nothing.
    ASSERT_TRUE(write(appPath(SplashImageFile), "not a png"));
    EXPECT_FALSE(showSplash());
    EXPECT_TRUE(splashes().isEmpty());
}

TEST_F(SplashScreenTest, SplashEndsWithTheFirstPageAndStaysGone)
{
    // The threadsafe style re-executes the test binary to run only this test, so the child builds
    // its own QApplication and display connection instead of inheriting them through a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(finish(splashEndsWithTheFirstPageAndStaysGone()), testing::ExitedWithCode(0), "");
}

/*
 * Runs the real executable in its probe modes (-module:getSystemInfo and -module:testRun) on
 * private Xvfb servers and checks what each run leaves in TarnConfig.ini under its own public
 * root. ProbeRun owns a temporary folder, builds an environment that is cut down and then pinned,
 * and starts the executable through runChild, either directly or under the file-size-limit helper.
 * writeFile seeds the settings file before a run, and buildPackage packs rcc app packages for the
 * testRun cases. Afterwards the tests read the file back through Settings, or as raw bytes when a
 * failed write must leave it byte for byte as it was.
 */
#include "common/Settings.h"
#include "support/ChildProcess.h"
#include "support/RccPackage.h"
#include "support/Xvfb.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>
#include <sys/select.h>
#include <unistd.h>

namespace {

// The build's TARN_EXECUTABLE when it is defined; otherwise a path taken relative to the test
// helpers' folder.
QString tarnExecutable()
{
#ifdef TARN_EXECUTABLE
    return TARN_EXECUTABLE;
#else
    return QDir::cleanPath(QString(TEST_HELPERS_DIR) + "/../../src/tarn");
#endif
}

// One run of the real executable with a public root of its own.
class ProbeRun {
public:
    // The public root lives inside the run's temporary folder, so the settings, packages and
    // copied images of one run never meet those of another.
    QString root() const { return folder_.filePath("public"); }
    QString sharedConfig() const { return root() + "/TarnConfig.ini"; }

    // `fileSizeLimit` bytes, when not 0: the run's file-size limit (`ulimit -f`).
    ChildResult run(const QString& display, const QStringList& arguments,
                    const QList<QPair<QString, QString>>& extraEnvironment = {}, qint64 fileSizeLimit = 0)
    {
        // Scale variables and TARN_CONFIG are dropped from the inherited environment, so the
        // recorded screen scale and the settings location depend only on what each case sets.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR",
                                 "QT_ENABLE_HIGHDPI_SCALING", "WAYLAND_DISPLAY", "TARN_CONFIG"})
            environment.remove(name);
        QDir(folder_.path()).mkpath("runtime");
        // The runtime folder is owner-only (0700); Qt complains about an XDG_RUNTIME_DIR with
        // other permissions.
        QFile::setPermissions(folder_.filePath("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        environment.insert("DISPLAY", display);
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("LIBGL_ALWAYS_SOFTWARE", "1");
        // 96 DPI, as a desktop's Xft.dpi says: Qt's scale is then 1 unless QT_SCALE_FACTOR says more.
        environment.insert("QT_FONT_DPI", "96");
        environment.insert("TARN_PUBLIC_ROOT", root());
        environment.insert("TARN_NONINTERACTIVE", "1");
        environment.insert("XDG_DATA_HOME", folder_.filePath("data"));
        environment.insert("XDG_RUNTIME_DIR", folder_.filePath("runtime"));
        for (const auto& variable : extraEnvironment)
            environment.insert(variable.first, variable.second);
        // A limit of 0 means no limit. Otherwise the helper receives the limit, "-", then the
        // executable and its arguments. Both paths allow 60 s.
        if (fileSizeLimit == 0)
            return runChild(tarnExecutable(), arguments, 60000, environment);
        return runChild(TEST_HELPERS_DIR "/file_size_limited",
                        QStringList{QString::number(fileSizeLimit), "-", tarnExecutable()} + arguments, 60000, environment);
    }

    // Resolves paths in the temporary folder but outside the public root, for package sources and
    // packages that the program must not find by itself.
    QString path(const QString& relative) const { return folder_.filePath(relative); }

private:
    // Deleted with the ProbeRun, because QTemporaryDir removes its folder by default.
    QTemporaryDir folder_;
};

// Creates missing parent folders first. An ASSERT here returns only from this helper, so the
// calling test carries on.
void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Packs a small app package for `app` with rcc, the way app packages are built.
bool buildPackage(const QString& sourceFolder, const QString& app, const QString& output)
{
    // A package with no web pages and one splash image under <app>/appImg; false when rcc fails.
    writeFile(sourceFolder + "/config.json", R"({"version": "1.2.3", "webPages": []})");
    writeFile(sourceFolder + "/" + app + "/appImg/splashScreen.png", "splash image bytes");
    return packWithRcc(sourceFolder, {"config.json", app + "/appImg/splashScreen.png"}, output);
}

} // namespace

TEST(ProbeModes, GetSystemInfoRecordsEveryScreenInPhysicalPixels)
{
    struct Case {
        const char* name;
        QStringList screens;
        QList<QPair<QString, QString>> environment;
        const char* screenCount;
        const char* screenInfo;
    };
    // Each screen is recorded as "W*H scale," with a trailing comma. With QT_SCALE_FACTOR 1.25,
    // the 1600x1000 screen stays 1600*1000 (not a logical 1280*800) and carries 1.25.
    const QList<Case> cases = {
        {"one screen", {"1600x1000"}, {}, "1", "1600*1000 1,"},
        {"one screen scaled by 1.25", {"1600x1000"}, {{"QT_SCALE_FACTOR", "1.25"}}, "1", "1600*1000 1.25,"},
        {"two screens", {"1600x1000", "1280x720"}, {}, "2", "1600*1000 1,1280*720 1,"},
    };
    for (const Case& c : cases) {
        XvfbServer server(c.screens, false);
        ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
        ProbeRun probe;
        // An earlier layout is replaced; the file's other settings stay.
        writeFile(probe.sharedConfig(), "[Config]\nRenderMode=CPU\n\n[SystemInfo]\nScreenCount=5\nScreenInfo=old\n");

        const ChildResult result = probe.run(server.display(), {"-module:getSystemInfo"}, c.environment);

        ASSERT_TRUE(result.finished) << c.name;
        EXPECT_EQ(result.exitCode, 0) << c.name << result.standardError.toStdString();
        Settings written(probe.sharedConfig());
        EXPECT_EQ(written.value("SystemInfo", "ScreenCount"), c.screenCount) << c.name;
        EXPECT_EQ(written.value("SystemInfo", "ScreenInfo"), c.screenInfo) << c.name;
        // RenderMode surviving shows the file is merged into, not rewritten from scratch.
        EXPECT_EQ(written.value("Config", "RenderMode"), "CPU") << c.name;
    }
}

TEST(ProbeModes, AWritePastTheFileSizeLimitFailsAndTheProbeEndsAsUsual)
{
    XvfbServer server({"1600x1000"}, false);
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    ProbeRun probe;
    const QByteArray before = "[Config]\nRenderMode=CPU\n\n[SystemInfo]\nScreenCount=5\nScreenInfo=old\n";
    writeFile(probe.sharedConfig(), before);

    // A 16-byte limit: even "[Config]\nRenderMode=CPU\n" alone is 24 bytes, so writing the new
    // settings must fail.
    const ChildResult result = probe.run(server.display(), {"-module:getSystemInfo"}, {}, 16);

    ASSERT_TRUE(result.finished);
    // Going past the limit raises SIGXFSZ, whose default action ends the process. The run must
    // instead end normally with 0.
    EXPECT_FALSE(result.crashed) << "ended by a signal";
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    // The settings are written through a temporary file: the one that failed left them as they were.
    QFile written(probe.sharedConfig());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), before);
}

TEST(ProbeModes, TestRunRecordsTheOpenGlVersionAsTheClientOfTheApp)
{
    XvfbServer server({"1600x1000"}, false);
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    struct Case {
        const char* name;
        const char* app;
        bool packageInPublicRoot; // else given as the third argument
        QStringList arguments;
    };
    // Three ways to name the app: an option, a launch link, or a package path given as the last
    // argument.
    const QList<Case> cases = {
        {"app option", "math", true, {"-module:testRun", "-app:math"}},
        {"launch link", "chem", true, {"-module:testRun", "tarn:app=chem&userId=42&role=1"}},
        {"package path argument", "physics", false, {"-module:testRun"}},
    };
    for (const Case& c : cases) {
        ProbeRun probe;
        // Cases that name the app put <app>.rcc in the public root. The path case puts the package
        // under packages/, out of the root, and appends its path to the arguments.
        const QString package = c.packageInPublicRoot ? probe.root() + "/" + c.app + ".rcc"
                                                      : probe.path(QString("packages/%1.rcc").arg(c.app));
        ASSERT_TRUE(buildPackage(probe.path("package-source"), c.app, package)) << c.name;
        QStringList arguments = c.arguments;
        if (!c.packageInPublicRoot)
            arguments << package;

        const ChildResult result = probe.run(server.display(), arguments);

        ASSERT_TRUE(result.finished) << c.name;
        EXPECT_EQ(result.exitCode, 0) << c.name << result.standardError.toStdString();
        // The version must be major.minor, e.g. "4.5".
        const QString version = Settings(probe.sharedConfig()).value("Config", "OpenGlVersion");
        EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d+$").match(version).hasMatch()) << c.name << ": " << version.toStdString();
        // The package was registered under the app's identity: its images were copied out.
        EXPECT_TRUE(QFileInfo::exists(QString("%1/Img/%2/splashScreen.png").arg(probe.root(), c.app))) << c.name;
    }
}

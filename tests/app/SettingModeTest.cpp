#include "common/Settings.h"
#include "support/ChildProcess.h"
#include "support/Xvfb.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// The id of the window with exactly this title, once it shows; "" after a few seconds without.
QString findWindow(const QProcessEnvironment& environment, const QString& title)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20000) {
        const ChildResult found = runChild("xdotool", {"search", "--name", "^" + title + "$"}, 5000, environment);
        const QString id = QString::fromUtf8(found.standardOutput).trimmed();
        if (found.finished && found.exitCode == 0 && !id.isEmpty())
            return id.section('\n', 0, 0);
        QThread::msleep(100);
    }
    return QString();
}

} // namespace

TEST(SettingMode, ShowsTheSettingsWindowAndEndsWithZeroWhenItsCloseButtonIsClicked)
{
    XvfbServer server({"1600x1000"}, false);
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    QTemporaryDir folder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "WAYLAND_DISPLAY", "TARN_CONFIG"})
        environment.remove(name);
    environment.insert("DISPLAY", server.display());
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("QT_FONT_DPI", "96");
    environment.insert("LIBGL_ALWAYS_SOFTWARE", "1");
    environment.insert("TARN_PUBLIC_ROOT", folder.filePath("public"));
    environment.insert("XDG_RUNTIME_DIR", folder.path());

    QProcess setting;
    setting.setProcessEnvironment(environment);
    setting.start(TARN_EXECUTABLE, {"-module:setting", "-module:launcher"});
    ASSERT_TRUE(setting.waitForStarted(10000));
    const QString window = findWindow(environment, "设置");
    if (window.isEmpty()) {
        setting.kill();
        setting.waitForFinished(5000);
        FAIL() << "no settings window: " << setting.readAllStandardError().toStdString();
    }

    // The × button: 580, 0 in the inner card, which sits 20, 20 inside the window.
    const ChildResult click =
        runChild("xdotool", {"mousemove", "--window", window, "615", "35", "click", "1"}, 10000, environment);
    EXPECT_TRUE(click.finished && click.exitCode == 0) << click.standardError.toStdString();
    const bool ended = setting.waitForFinished(15000);
    if (!ended) {
        setting.kill();
        setting.waitForFinished(5000);
    }

    ASSERT_TRUE(ended) << "the close button did not end the settings window";
    EXPECT_EQ(setting.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(setting.exitCode(), 0) << setting.readAllStandardError().toStdString();
    EXPECT_EQ(Settings(folder.filePath("public/TarnConfig.ini")).value("Config", "WindowMode"), "NativeMode");
}

/*
 * Starts the executable in setting mode on a private Xvfb server, finds the settings window by its
 * title, and closes it in one of two ways: clicking its × button with xdotool, or sending a
 * window-manager close request. Either way the process must exit normally with code 0 and must
 * have written WindowMode=NativeMode into TarnConfig.ini in its temporary public root. Each way
 * gets a fresh X server, folder and process.
 */
#include "common/Settings.h"
#include "support/ChildProcess.h"
#include "support/WindowManagerClose.h"
#include "support/Xvfb.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(SettingMode, ShowsTheSettingsWindowAndEndsWithZeroWhenItIsClosedEitherWay)
{
    enum class Close { Button, WindowManager };
    for (const Close way : {Close::Button, Close::WindowManager}) {
        SCOPED_TRACE(way == Close::Button ? "close button" : "window manager");
        XvfbServer server({"1600x1000"}, false);
        ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
        QTemporaryDir folder;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Scale variables and TARN_CONFIG are removed, so the × button's coordinates and the
        // settings location do not depend on the caller's shell.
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
        const unsigned long window = findWindowByTitle(server.display(), "设置");
        // 0 means no window with that title appeared. The process is killed before failing, so
        // none is left running.
        if (window == 0) {
            setting.kill();
            setting.waitForFinished(5000);
            FAIL() << "no settings window: " << setting.readAllStandardError().toStdString();
        }

        if (way == Close::Button) {
            // The × button: 580, 0 in the inner card, which sits 20, 20 inside the window.
            const ChildResult click = runChild(
                "xdotool", {"mousemove", "--window", QString::number(window), "615", "35", "click", "1"}, 10000,
                environment);
            EXPECT_TRUE(click.finished && click.exitCode == 0) << click.standardError.toStdString();
        } else {
            ASSERT_TRUE(sendWindowManagerClose(server.display().toUtf8().constData(), window));
        }
        // Waits up to 15 s. On timeout the process is killed, so it does not outlive the failed
        // assertion.
        const bool ended = setting.waitForFinished(15000);
        if (!ended) {
            setting.kill();
            setting.waitForFinished(5000);
        }

        ASSERT_TRUE(ended) << "closing did not end the settings window";
        EXPECT_EQ(setting.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(setting.exitCode(), 0) << setting.readAllStandardError().toStdString();
        EXPECT_EQ(Settings(folder.filePath("public/TarnConfig.ini")).value("Config", "WindowMode"), "NativeMode");
    }
}

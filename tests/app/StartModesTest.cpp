/*
 * Checks start-up argument parsing and module dispatch. A CommandLine object supplies the argument
 * list that argumentValue, arguments, argumentCount and argumentVector read. startModeFor maps a
 * module name to a mode's name and run function. A real start of the built executable on a private
 * X server shows the launcher handing over to the next module named on its command line; this last
 * test can take up to 90 seconds.
 */
#include "app/StartModes.h"
#include "common/Settings.h"
#include "support/ChildProcess.h"
#include "support/CommandLine.h"
#include "support/Xvfb.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(Arguments, ArgumentValueTakesTheFirstExactPrefix)
{
    CommandLine line({"/opt/tarn/tarn", "-module:setting", "-app:math", "-application:x", "-module:launcher",
                      "tarn://open?:app=math&role=1", "-webUrl:https://a.example/p?x=-webUrl:1", "-serve:",
                      "-App:caps", "-name:中文"});
    struct Case {
        const char* key;
        const char* expected;
    };
    // serve and missing both give an empty string, so through argumentValue an empty value cannot
    // be told from an absent key.
    const Case cases[] = {
        {"module", "setting"},      // the first argument with the key counts
        {"app", "math"},            // -application:x does not match the prefix -app:
        {"webUrl", "https://a.example/p?x=1"}, // every occurrence of the prefix is removed
        {"serve", ""},
        {"missing", ""},
        {"App", "caps"},            // keys are case-sensitive
        {"name", "中文"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(argumentValue(c.key).toStdString(), c.expected) << c.key;

    EXPECT_EQ(arguments().size(), 10);
    EXPECT_EQ(arguments().first(), "/opt/tarn/tarn");
    EXPECT_EQ(argumentCount(), 10);
    EXPECT_STREQ(argumentVector()[1], "-module:setting");
}

TEST(StartModes, ModuleValueChoosesTheModeExactlyElseHome)
{
    struct Case {
        const char* value;
        const char* mode;
    };
    // Matching is exact. A change of case, a leading space or an empty value all fall back to
    // home.
    const Case cases[] = {
        {"", "home"},
        {"home", "home"},
        {"launcher", "launcher"},
        {"setting", "setting"},
        {"Setting", "home"},
        {"openChromeUrl", "openChromeUrl"},
        {"openchromeurl", "home"},
        {"testRun", "testRun"},
        {"getSystemInfo", "getSystemInfo"},
        {"htmToPdfViewer", "htmToPdfViewer"},
        {"unknown", "home"},
        {" setting", "home"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(startModeFor(QString::fromUtf8(c.value)).name, c.mode) << c.value;
    // Besides the name, the run pointer must be the module's own function, so a table entry with
    // the right name but the wrong function fails here.
    EXPECT_EQ(startModeFor("launcher").run, &runLauncherModule);
    EXPECT_EQ(startModeFor("setting").run, &runSettingModule);
    EXPECT_EQ(startModeFor("openChromeUrl").run, &runOpenChromeUrlModule);
    EXPECT_EQ(startModeFor("htmToPdfViewer").run, &runHtmToPdfViewerModule);
}

TEST(StartModes, RunModuleDispatchesOnTheFirstModuleOption)
{
    // The launcher runs and starts the program again without its own option, so each start
    // runs the next module named: the screen probe, which ends at once.
    XvfbServer server({"1600x1000"}, false);
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
    QTemporaryDir folder;
    // Removing these keeps the host's scaling, Wayland session and configuration file out of the
    // child. The inserted ones send it to the private X server through xcb and put its public root
    // and runtime folder in the temporary folder.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_SCALE_FACTOR", "WAYLAND_DISPLAY", "TARN_CONFIG"})
        environment.remove(name);
    environment.insert("DISPLAY", server.display());
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("TARN_PUBLIC_ROOT", folder.filePath("public"));
    environment.insert("XDG_RUNTIME_DIR", folder.path());

    // One 90 second bound covers the launcher and the restarted probe together.
    const ChildResult result =
        runChild(TARN_EXECUTABLE, {"-module:launcher", "-module:getSystemInfo"}, 90000, environment);

    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    // The probe writes its findings to TarnConfig.ini under the public root. ScreenCount must be 1
    // for the single display started above, and the two render values are what the probe must
    // record on this server.
    Settings config(folder.filePath("public/TarnConfig.ini"));
    EXPECT_EQ(config.value("SystemInfo", "ScreenCount"), "1");
    EXPECT_EQ(config.value("Config", "RenderMode"), "CPU");
    EXPECT_EQ(config.value("Config", "HardwareAcc"), "0");
}


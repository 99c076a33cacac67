#include "app/StartModes.h"

#include "shell/AppIdentity.h"
#include "shell/AppPackage.h"
#include "shell/AppPaths.h"
#include "shell/Arguments.h"
#include "shell/RenderProfile.h"
#include "shell/SystemInfo.h"
#include "common/Settings.h"

#include <QApplication>
#include <QScreen>

// The two probes: each records one fact about this machine in the shared TarnConfig.ini and
// ends without an event loop. The home start-up runs getSystemInfo at every start;
// testRun is there for outside callers.

int runGetSystemInfoModule()
{
    enableHighDpi();
    QApplication application(argumentCount(), argumentVector());
    const int screens = QGuiApplication::screens().size();
    Settings settings(appPath(SharedConfigFile));
    settings.setValue("SystemInfo", "ScreenCount", QString::number(screens));
    QString layout;
    for (int i = 0; i < screens; ++i) {
        layout += SystemInfoText::screenInfoEntry(screenGeometry(i), screenPixelRatio(i));
        settings.setValue("SystemInfo", "ScreenInfo", layout);
    }
    return 0;
}

int runTestRunModule()
{
    QApplication application(argumentCount(), argumentVector());
    // The same identity as the client, so the version lands in the client's shared file.
    resolveAppName();
    parseLaunchLink();
    loadAppResource();
    Settings settings(appPath(SharedConfigFile));
    settings.setValue("Config", "OpenGlVersion", openGlVersion());
    return 0;
}

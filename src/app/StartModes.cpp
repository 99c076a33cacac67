#include "app/StartModes.h"

#include "shell/Arguments.h"

#include <QTextCodec>


namespace {

const StartMode modes[] = {
    {"home", runHomeModule},
    {"launcher", runLauncherModule},
    {"setting", runSettingModule},
    {"openChromeUrl", runOpenChromeUrlModule},
    {"testRun", runTestRunModule},
    {"getSystemInfo", runGetSystemInfoModule},
    {"htmToPdfViewer", runHtmToPdfViewerModule},
};

} // namespace

const StartMode& startModeFor(const QString& value)
{
    for (const StartMode& mode : modes) {
        if (value == QLatin1String(mode.name))
            return mode;
    }
    return modes[0];
}

int runModule()
{
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    return startModeFor(argumentValue("module")).run();
}

#include "app/StartModes.h"

#include "shell/Arguments.h"

#include <QLoggingCategory>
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
    // Qt's debug lines bury the log echo on the terminal; a developer asks for them.
    if (qEnvironmentVariable("TARN_QT_DEBUG") != QLatin1String("1"))
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    return startModeFor(argumentValue("module")).run();
}

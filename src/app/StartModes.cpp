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

// Qt's own handler: qInstallMessageHandler answers its default one when none was set before.
QtMessageHandler qtHandler = nullptr;

// Pages register their modules on request, after their channel is up, and the SDK script reads
// the channel's objects again then: QWebChannel's warning about it tells a user nothing and
// buries the warnings that matter.
void quietQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("Registered new object after initialization")))
        return;
    qtHandler(type, context, message);
}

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
    if (qEnvironmentVariable("TARN_QT_DEBUG") != QLatin1String("1")) {
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
        qtHandler = qInstallMessageHandler(quietQtMessages);
    }
    return startModeFor(argumentValue("module")).run();
}

#include "app/StartModes.h"

#include "Log/log_helper.h"
#include "shell/Arguments.h"
#include "shell/RenderProfile.h"

#include <QLoggingCategory>
#include <QTextCodec>

#include <cstring>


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
bool quietWarnings = false;

bool isQuietWarning(QtMsgType type, const QString& message)
{
    // Pages register their modules on request, after their channel is up, and the SDK script reads
    // the channel's objects again then: QWebChannel's warning about it tells a user nothing and
    // buries the warnings that matter.
    return quietWarnings && type == QtWarningMsg
        && message.startsWith(QLatin1String("Registered new object after initialization"));
}

// Qt's messages quote page text (a console message of a page that is not ours, QWebChannel's
// complaints): escaped as the log escapes outside text, each stays one line on standard error.
// A "js" message's file is the page's source address, the page's to choose: left out.
void escapedQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (isQuietWarning(type, message))
        return;
    const QString escaped = QString::fromStdString(escapedForLog(message.left(int(LogBufferBytes)).toStdString()));
    if (context.category && std::strcmp(context.category, "js") == 0) {
        const QMessageLogContext withoutSource(nullptr, context.line, nullptr, context.category);
        qtHandler(type, withoutSource, escaped);
        return;
    }
    qtHandler(type, context, escaped);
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

void installQtMessageHandler(QtMessages messages)
{
    quietWarnings = messages == QtMessages::Quiet;
    if (!qtHandler)
        qtHandler = qInstallMessageHandler(escapedQtMessages);
}

int runModule()
{
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    // Qt's debug lines bury the log echo on the terminal; a developer asks for them.
    const bool qtDebug = qtDebugRequested();
    if (!qtDebug)
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    installQtMessageHandler(qtDebug ? QtMessages::All : QtMessages::Quiet);
    return startModeFor(argumentValue("module")).run();
}

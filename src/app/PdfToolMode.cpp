#include "app/StartModes.h"

#include "Log/log_helper.h"
#include "app/StartUp.h"
#include "platform/Console.h"
#include "platform/StopSignals.h"
#include "shell/Arguments.h"
#include "shell/RenderProfile.h"
#include "windows/BrowserWidget.h"

#include <QApplication>

// The stand-alone page-to-PDF tool. It needs no app package and no lock, registers no page
// module family and records no app origin, so its pages get no native module.
int runHtmToPdfViewerModule()
{
    platform::setConsoleOutputCodePage(65001);
    initGlobalLog();
    applyDpiSetting();
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
    // Qt WebEngine shares its GL context with the widgets; it must be set before the application.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    configureWebEngine();
    {
        QApplication application(argumentCount(), argumentVector());
        // A stop from outside closes the window as the user would: the same orderly end.
        platform::watchStopSignals([](int signalNumber) {
            LogInfo("收到结束信号：%s", platform::stopSignalName(signalNumber));
            QCoreApplication::exit(0);
        });
        {
            BrowserWidget window;
            window.show();
            application.exec();
        }
        // The views hand their pages to deleteLater, and a page still alive when the application
        // (and with it the web profile) goes takes the process down.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    ShutdownLog();
    return 0;
}

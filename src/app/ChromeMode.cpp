#include "app/StartModes.h"

#include "shell/Arguments.h"
#include "shell/ChromeLauncher.h"
#include "windows/InstallChromeWidget.h"

#include <QApplication>

// Opens -webUrl: in Google Chrome. With Chrome installed it starts Chrome and ends at once,
// without an application object; otherwise the installer window downloads and runs Chrome's
// installer and then starts Chrome.
int runOpenChromeUrlModule()
{
    const QString program = chromeProgram();
    if (!program.isEmpty()) {
        startChrome(program);
        return 0;
    }
    QApplication application(argumentCount(), argumentVector());
    InstallChromeWidget window;
    window.show();
    return application.exec();
}

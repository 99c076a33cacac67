/*
 * Turns high DPI on, shows the settings window and returns its event loop's exit code.
 */
#include "app/StartModes.h"

#include "windows/SettingWidget.h"
#include "shell/Arguments.h"
#include "shell/RenderProfile.h"

#include <QApplication>

int runSettingModule()
{
    enableHighDpi();
    QApplication application(argumentCount(), argumentVector());
    SettingWidget window;
    window.show();
    return application.exec();
}

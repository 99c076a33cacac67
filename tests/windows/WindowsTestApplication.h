#pragma once

#include "support/GuiApplication.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

// The window tests' QApplication: a private public root, message boxes that answer at once, and
// no session bus (the windows need none, and libdbus keeps memory it never frees).
inline QApplication* windowsTestApplication()
{
    static QTemporaryDir publicFolder;
    if (qEnvironmentVariableIsEmpty("TARN_PUBLIC_ROOT"))
        qputenv("TARN_PUBLIC_ROOT", QFile::encodeName(publicFolder.path() + "/public/"));
    qputenv("TARN_NONINTERACTIVE", "1");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    return guiApplication();
}

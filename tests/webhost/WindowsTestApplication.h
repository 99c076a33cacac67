#pragma once

#include "support/GuiApplication.h"
#include "support/PrivatePublicRoot.h"

#include <QApplication>

// The window tests' QApplication: a private public root, message boxes that answer at once, and
// no session bus (the windows need none, and libdbus keeps memory it never frees).
inline QApplication* windowsTestApplication()
{
    usePrivatePublicRoot();
    qputenv("TARN_NONINTERACTIVE", "1");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    return guiApplication();
}

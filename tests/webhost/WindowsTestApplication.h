#pragma once

#include "support/GuiApplication.h"
#include "webhost/WebHostFixture.h"

#include <QApplication>

// The window tests' QApplication: the web tests' one (a private X server, public root and browser
// profile, message boxes that answer at once, and an end that runs no exit handlers while Qt
// WebEngine's threads still draw), with no session bus (the windows need none, and libdbus keeps
// memory it never frees).
inline QApplication* windowsTestApplication()
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    return webApplication();
}

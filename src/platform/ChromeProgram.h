#pragma once

#include <QString>

// Where Google Chrome's program is on this system, for the Chrome launcher: the program inside
// an install folder that the registry names, and the places a system-wide install puts it when
// the registry names none.
//
// Guarantees: only the file system and PATH are consulted; nothing is started.
// Reentrant; any thread.
namespace platform {

// The Chrome program inside an install folder ("<folder>/chrome"); whether it exists is not
// checked.
QString chromeProgramIn(const QString& installFolder);

// /opt/google/chrome/chrome when it is an executable file, else google-chrome-stable, else
// google-chrome found on PATH; "" when none is there.
QString systemChromeProgram();

} // namespace platform

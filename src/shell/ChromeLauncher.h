#pragma once

#include "platform/Registry.h"

#include <QString>
#include <QStringList>

// Finding Google Chrome and starting it for the openChromeUrl mode and its installer window.
// Chrome is looked up in the Uninstall keys of the registry stand-in (Registry.h), four lookups
// in order (HKEY_LOCAL_MACHINE, then HKEY_CURRENT_USER, in the 32-bit and then the 64-bit view),
// and then where a system-wide install puts it (ChromeProgram.h).
//
// Guarantees: Chrome gets the -webUrl: option only when it is an http or https address with a
// host (anything else, such as a text starting with "-" that Chrome would take as a switch, is
// passed as "" and logged as a warning); web security stays on in the Chrome it starts; its
// profile is the public root's ChromeUserData folder.
// Does not: check that the program found runs, or wait for Chrome.
// GUI (main) thread.

// The InstallLocation of the last Uninstall subkey (ascending order) whose non-empty DisplayName,
// in lower case, contains `name`, even when that location is empty; "" when none matches.
QString findUninstallEntry(const QString& name, const QString& root, platform::RegistryView view);

// The first non-empty findUninstallEntry answer of the four lookups; "" when none.
QString installLocation(const QString& name);

// The Chrome program: inside the registry's install location, else the system's; "" when
// Chrome is nowhere.
QString chromeProgram();

// The arguments Chrome is started with: the checked -webUrl: value, "--args" and the profile
// folder ("--user-data-dir=<public root>ChromeUserData").
QStringList chromeArguments();

// Starts `program` detached with chromeArguments(); false when it could not be started.
bool startChrome(const QString& program);

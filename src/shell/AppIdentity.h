#pragma once

#include <QString>

#include <string>

// Which app this process runs and what the launch link told it. The app name comes from the
// -app: option, else from a package path given as the third argument, and a launch link's "app"
// item overrides both. Only plain file-name words (letters, digits, "_", ".", "-"; not "." or
// "..") are taken as app names from those sources: the name chooses folders that start-up empties.
// The launch link's user id and role go to SessionInfo, its environment and type to GlobalData,
// and its query (isProduction added when missing) is kept for the pages' start addresses.
//
// Guarantees: every value is guarded or atomic, so any thread may read; the link is read from the
// shared configuration file without creating or rewriting it. Link text reaches the logs only as
// an argument. Does not: validate what setAppName itself is given (its callers do).
// resolveAppName and parseLaunchLink belong to start-up on the GUI thread.

void setAppName(const QString& name);
QString appName();
// True for a plain file-name word that may name an app.
bool isValidAppName(const QString& name);

// Settles the app name from the command line; answers the app name afterwards.
QString resolveAppName();
// Reads the launch link from the arguments, else [Config] TarnUrl of the shared configuration
// file, and applies it.
void parseLaunchLink();

void setRccPath(const QString& path);
QString rccPath();

// The version member of the app package's config.json.
QString resourceVersion();

// True for the production environment.
bool releaseFlag();
// The launch link's type item.
std::string launchType();
// The query the pages append to their start addresses, "?" first.
QString launchUrlSuffix();

void setSystemLocked(bool locked);
bool isSystemLocked();
void setSystemSlept(bool slept);
bool isSystemSlept();
void setAppLocked(bool locked);
bool isAppLocked();

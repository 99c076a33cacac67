#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <string>

// The app package: one Qt resource file named after the app ("<app>.rcc" in the public root, a
// backup in its "Backup" folder, or a path from the command line). It carries config.json (at
// the resource root, else in a folder named after the app), the app's icon and splash image.
//
// Guarantees: a package is registered only after it passed the format check (RccCheck.h): one
// that fails counts as one Qt cannot register, so the backup is tried next. It is registered once
// and stays registered; the parsed configuration is kept once it has a version or a page, and is
// handed out as a copy under a lock (any thread). Images are copied under a temporary name and
// renamed over the old copy, so a failed copy keeps the old image. updateRccFile refuses a
// package that fails the check, never rewrites the registered package in place (it renames a
// finished copy over it), refreshes the backup first, and leaves the current package untouched
// on any failure. A finished copy that a process killed during an update or an image copy left
// beside the package, its backup or an image (Qt's "<name>.XXXXXX") is removed by the next
// write of that file.
// Does not: make a new package take effect before the next start. loadAppResource,
// copyAppImages, appPackageProblem and updateRccFile run on the GUI thread.

struct WebPageConfig {
    QString webName;
    QString title;
    int width = 0;
    int height = 0;
    bool framelessWindow = false;
    QStringList urls;
};

struct AppConfig {
    QString version;
    QStringList extraImgs;
    QList<WebPageConfig> webPages;
};

// Registers the package (the backup when that fails) and copies its images out. Failures are
// only logged: always true.
bool loadAppResource();

// For the start-up's failure line when no page can be made: each package tried and why it was
// refused, or that the registered one configures no page; "" when it has pages.
QString appPackageProblem();

// Copies the package's images (extraImgs, "<app>.ico", "splashScreen.png") from its
// "<app>/appImg/" folder into the public root's image folder of the app. Names that are not plain
// file names are skipped.
void copyAppImages();

// The parsed config.json of the registered package; empty when there is none or it does not parse.
AppConfig appConfig();

// config.json's text as appConfig reads it; empty when it does not parse. Members of another
// type read as empty. Any thread; no state.
AppConfig parseAppConfig(const std::string& text);

// Puts the package at `path` in place of the app's package. True when it is in place.
bool updateRccFile(const QString& path);

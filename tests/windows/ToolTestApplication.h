#pragma once

#include "support/GuiApplication.h"
#include "support/TestFiles.h"
#include "webhost/WebHostFixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QString>

// The QApplication of the tool window tests, with what the Chrome launcher and the page-to-PDF
// tool meet in their modes: a public root but no data root, message boxes that answer at once,
// and private folders for the registry, the deployment settings, the documents folder and a PATH
// folder put first (where the tests put their stand-ins for xdg-open). Never destroyed.
struct ToolTestFolders {
    QString root;
    QString publicRoot() const { return root + "/public/"; }
    QString registry() const { return root + "/registry/"; }
    QString bin() const { return root + "/bin/"; }
    QString settingsFile() const { return root + "/tarn.ini"; }
    QString config() const { return root + "/config/"; }
};

inline const ToolTestFolders& toolFolders()
{
    static const ToolTestFolders folders = [] {
        auto* process = new WebTestProcess;
        ToolTestFolders made{process->folder.path()};
        for (const QString& folder : {made.registry(), made.bin(), made.config()})
            QDir().mkpath(folder);
        qputenv("TARN_PUBLIC_ROOT", QFile::encodeName(made.publicRoot()));
        qputenv("TARN_REGISTRY_DIR", QFile::encodeName(made.registry()));
        qputenv("TARN_CONFIG", QFile::encodeName(made.settingsFile()));
        qputenv("TARN_NONINTERACTIVE", "1");
        qputenv("XDG_DATA_HOME", QFile::encodeName(made.root + "/data"));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(made.root + "/cache"));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(made.config()));
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
        qputenv("PATH", QFile::encodeName(made.bin()) + ":" + qgetenv("PATH"));
        testing::UnitTest::GetInstance()->listeners().Append(new QuickExitAtProgramEnd(process));
        return made;
    }();
    return folders;
}

inline QApplication* toolApplication()
{
    toolFolders();
    QApplication* application = guiApplication();
    // A render process that ends must not restart the test program.
    ostrel_lumio::CWebEngine::setRenderExitAction([] {});
    return application;
}


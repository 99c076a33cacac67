#pragma once

#include <QMap>
#include <QPointer>
#include <QString>

#include "webhost/CWebEngine.h"
#include "webhost/ModuleBase.h"

// The process-wide table from a page's name to its view and to the modules the page asked for.
//
// Guarantees: a name is registered at most once and its view never changes; a module name occurs
// at most once per page; lookups with an empty name find nothing. Views and modules are held by
// guarded pointers, so one deleted elsewhere (a window destroyed with the view inside) reads as
// null instead of dangling. The table releases them (deleteLater) only in removePage, so a removed
// object stays usable until control returns to the event loop. Does not: touch the window that
// showed a view.
// GUI thread only (no lock); code on other threads must not call it.

// The name of the page the home window shows.
constexpr const char HomePageName[] = "HomePage";

struct PageEntry {
    QString name;
    QPointer<ostrel_lumio::CWebEngine> engine;
    QMap<QString, QPointer<ostrel_lumio::ModuleBase>> modules;
};

using PageRegistry = QMap<QString, PageEntry*>;

// Adds a page with no modules; a name already registered keeps its first view.
void registerPage(const QString& name, ostrel_lumio::CWebEngine* engine);

// Adds a module to a registered page that has none of that name; otherwise nothing changes.
void registerModule(const QString& pageName, const QString& moduleName, ostrel_lumio::ModuleBase* module);

ostrel_lumio::CWebEngine* getPage(const QString& name);
ostrel_lumio::ModuleBase* getModule(const QString& pageName, const QString& moduleName);

// A copy of the table; the entries themselves are shared, read them only on the GUI thread.
PageRegistry getAllPages();

// Makes a view for the page (the app's font, the page name, the address loaded) and registers it
// under the name; a name already registered keeps its first view, which is returned.
ostrel_lumio::CWebEngine* createPage(const QString& name, const QString& address);

// Erases the name, then releases its view and modules with deleteLater.
void removePage(const QString& name);

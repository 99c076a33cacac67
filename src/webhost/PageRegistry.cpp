/*
 * Keeps one process-wide table from page name to a heap PageEntry that holds the page's view and
 * its named modules. Registering keeps the first entry for a name. removePage takes the entry out
 * of the table before scheduling its view and surviving modules for deletion. createPage reuses a
 * registered view, or else builds, loads and registers a new one.
 */
#include "webhost/PageRegistry.h"

#include <QWebEngineSettings>

#include "Log/log_helper.h"

namespace {

// Built on first use and never destroyed, so nothing runs into it at exit.
PageRegistry& table()
{
    static PageRegistry* registry = new PageRegistry;
    return *registry;
}

} // namespace

void registerPage(const QString& name, ostrel_lumio::CWebEngine* engine)
{
    PageRegistry& registry = table();
    // A repeated name is ignored, so the first view stays registered.
    if (registry.contains(name))
        return;
    auto* entry = new PageEntry;
    entry->name = name;
    entry->engine = engine;
    registry.insert(name, entry);
}

void registerModule(const QString& pageName, const QString& moduleName, ostrel_lumio::ModuleBase* module)
{
    PageEntry* entry = table().value(pageName, nullptr);
    // The page must already be registered. A module name whose module still exists is not
    // replaced; one whose module was destroyed is.
    if (!entry || entry->modules.value(moduleName))
        return;
    entry->modules.insert(moduleName, module);
}

ostrel_lumio::CWebEngine* getPage(const QString& name)
{
    if (name.isEmpty())
        return nullptr;
    PageEntry* entry = table().value(name, nullptr);
    return entry ? entry->engine : nullptr;
}

ostrel_lumio::ModuleBase* getModule(const QString& pageName, const QString& moduleName)
{
    if (pageName.isEmpty() || moduleName.isEmpty())
        return nullptr;
    PageEntry* entry = table().value(pageName, nullptr);
    return entry ? entry->modules.value(moduleName, nullptr) : nullptr;
}

PageRegistry getAllPages()
{
    // Returns a copy of the table; the entries and views it points to are shared.
    return table();
}

void removePage(const QString& name)
{
    if (name.isEmpty())
        return;
    // Taken out first, so lookups stop finding the page before its objects are deleted.
    PageEntry* entry = table().take(name);
    if (!entry)
        return;
    if (entry->engine)
        entry->engine->deleteLater();
    for (const QPointer<ostrel_lumio::ModuleBase>& module : qAsConst(entry->modules)) {
        // Modules already destroyed are skipped.
        if (module)
            module->deleteLater();
    }
    delete entry;
}

ostrel_lumio::CWebEngine* createPage(const QString& name, const QString& address)
{
    if (ostrel_lumio::CWebEngine* existing = getPage(name))
        return existing;
    auto* view = new ostrel_lumio::CWebEngine();
    view->settings()->setFontFamily(QWebEngineSettings::StandardFont, QStringLiteral("微软雅黑"));
    LogInfo("设置字体成功");
    view->setPageName(name);
    LogInfo("设置页面名称成功");
    view->loadUrl(address);
    LogInfo("加载Url成功");
    registerPage(name, view);
    return view;
}

#pragma once

#include <QString>
#include <QStringList>

#include "modules/plugin/PluginUtilInterface.h"

// The "PluginUtil" page module: lets a page list and call the native code in the plugins folder
// of the application's folder, plain shared libraries by exported function name and Qt plugins
// by method name. One per page; it holds no state of its own.
//
// Guarantees: a library or plugin name from a page is joined to "<app dir>/plugins/" and must
// name a file inside that folder as PathConfinement.h decides (links, a dangling one too, and
// ".." resolved first), else the slot refuses ([], -1). Listing reads the
// library file and runs none of its code. Only functions that listing shows can be called, so a
// name a dependency exports (libc's system) is refused. Arguments are converted by the type-name
// tables of the page API; nothing a page passes can make the module itself crash. Each
// (module, token) pair gets one callback context that lives for the process; when the module is
// destroyed its contexts are disarmed under a lock, so a late callback emits nothing.
// Libraries and plugins stay loaded for the process; a plugin whose root object was deleted (a
// page can invoke its deleteLater) reads as not loaded until it is loaded again. Once the crash
// callback has started every slot answers its refusal value. Does not: protect the process from
// what a plugin's own code does with its arguments; that code is part of the installed program.
// GUI thread only for the slots; plugin callbacks may come from any thread and reach the page
// through a queued call, in the order they were made.

namespace ostrel_lumio {

class PluginUtil : public PluginUtilInterface, public IRegisterable {
    Q_OBJECT
public:
    explicit PluginUtil(QObject* parent = nullptr);
    ~PluginUtil() override;

    // The page API, published through the interface's slots (declaring them again would show
    // every slot twice to QWebChannel).
    QStringList getLibFunctionList(QString dllPath) override;
    int execLibFunction(QString dllPath, QString funcName, QStringList parameterTypes, QStringList params,
                        bool needCallback, QString token) override;
    int loadPlugin(QString pluginPath) override;
    QStringList getPluginFuncList(QString pluginName) override;
    QString execPluginFunction(QString pluginName, QString funcName, QStringList parameterTypes, QString retTypeName,
                               QStringList params, bool needCallback, QString token) override;

public slots:
    QString getJsObjName() override;
    QString getPageName() override;
};

} // namespace ostrel_lumio

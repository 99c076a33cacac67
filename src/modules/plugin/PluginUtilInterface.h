#pragma once

#include <QString>
#include <QStringList>

#include "webhost/ModuleBase.h"

// The page API of the "PluginUtil" module: its signal and its JavaScript-callable operations,
// declared as pure virtual slots (the meta-object QWebChannel publishes) that PluginUtil
// implements, in the page API's order.
//
// Guarantees nothing by itself. onCallback may be emitted on any thread; QWebChannel delivers it
// to the page. Slots are called on the GUI thread.

namespace ostrel_lumio {

class PluginUtilInterface : public ModuleBase {
    Q_OBJECT
public:
    explicit PluginUtilInterface(QObject* parent = nullptr);
    ~PluginUtilInterface() override;

signals:
    void onCallback(QString errMsg, QString token);

public slots:
    virtual QStringList getLibFunctionList(QString dllPath) = 0;
    virtual int execLibFunction(QString dllPath, QString funcName, QStringList parameterTypes, QStringList params,
                                bool needCallback, QString token) = 0;
    virtual int loadPlugin(QString pluginPath) = 0;
    virtual QStringList getPluginFuncList(QString pluginName) = 0;
    virtual QString execPluginFunction(QString pluginName, QString funcName, QStringList parameterTypes,
                                       QString retTypeName, QStringList params, bool needCallback, QString token) = 0;
};

} // namespace ostrel_lumio

#include "webhost/ModuleBase.h"

#include "shell/CrashRecord.h"

namespace ostrel_lumio {

ModuleBase::ModuleBase(QObject* parent) : QObject(parent) {}

ModuleBase::~ModuleBase() = default;

void ModuleBase::setJsObjName(const QString& name)
{
    jsObjName = name;
}

void ModuleBase::setPageName(const QString& name)
{
    pageName = name;
}

QString ModuleBase::getJsObjName()
{
    return jsObjName;
}

QString ModuleBase::getPageName()
{
    return pageName;
}

bool ModuleBase::servesCalls()
{
    return !crashCallbackStarted();
}

} // namespace ostrel_lumio

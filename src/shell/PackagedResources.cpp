#include "shell/PackagedResources.h"

#include <QtGlobal>

#include <mutex>

// Outside any namespace: the resource initializer is declared where this expands.
static void initPackagedResources()
{
    Q_INIT_RESOURCE(resources);
}

void ensurePackagedResources()
{
    static std::once_flag once;
    std::call_once(once, initPackagedResources);
}

/*
 * Registers a creator under the name "SystemUtil" that builds a new SystemUtil module each time it
 * is called.
 */
#include "modules/system/SystemModules.h"

#include "modules/system/SystemUtil.h"
#include "webhost/RegisterFactory.h"

void registerSystemModules()
{
    ostrel_lumio::RegisterFactory::instance()->addCreator(QStringLiteral("SystemUtil"),
                                                          [] { return new ostrel_lumio::SystemUtil(); });
}

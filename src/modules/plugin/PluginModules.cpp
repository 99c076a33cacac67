/*
 * Registers a creator that makes a new PluginUtil each time the module factory is asked for
 * "PluginUtil".
 */
#include "modules/plugin/PluginModules.h"

#include "modules/plugin/PluginUtil.h"
#include "webhost/RegisterFactory.h"

void registerPluginModules()
{
    ostrel_lumio::RegisterFactory::instance()->addCreator(QStringLiteral("PluginUtil"),
                                                          [] { return new ostrel_lumio::PluginUtil(); });
}

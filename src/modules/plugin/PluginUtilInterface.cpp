/*
 * Defines the abstract page API's constructor, which hands the parent to ModuleBase, and its
 * destructor.
 */
#include "modules/plugin/PluginUtilInterface.h"

namespace ostrel_lumio {

PluginUtilInterface::PluginUtilInterface(QObject* parent) : ModuleBase(parent) {}

PluginUtilInterface::~PluginUtilInterface() = default;

} // namespace ostrel_lumio

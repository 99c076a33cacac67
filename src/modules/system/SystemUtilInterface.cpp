/*
 * Implements SystemUtilInterface's constructor and destructor; the slots are implemented in
 * SystemUtil.
 */
#include "modules/system/SystemUtilInterface.h"

namespace ostrel_lumio {

SystemUtilInterface::SystemUtilInterface(QObject* parent) : ModuleBase(parent) {}

SystemUtilInterface::~SystemUtilInterface() = default;

} // namespace ostrel_lumio

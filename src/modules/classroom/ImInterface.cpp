/*
 * Out-of-line constructor and defaulted destructor of the abstract messaging page API; the parent
 * goes to ModuleBase.
 */
#include "modules/classroom/ImInterface.h"

namespace ostrel_lumio {

ImInterface::ImInterface(QObject* parent) : ModuleBase(parent) {}

ImInterface::~ImInterface() = default;

} // namespace ostrel_lumio

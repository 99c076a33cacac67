/*
 * Out-of-line constructor and defaulted destructor of the abstract classroom page API; the parent
 * goes to ModuleBase.
 */
#include "modules/classroom/InteractClassInterface.h"

namespace ostrel_lumio {

InteractClassInterface::InteractClassInterface(QObject* parent) : ModuleBase(parent) {}

InteractClassInterface::~InteractClassInterface() = default;

} // namespace ostrel_lumio

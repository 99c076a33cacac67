/*
 * Out-of-line constructor and defaulted destructor of the abstract audio/video page API; the
 * parent goes to ModuleBase.
 */
#include "modules/classroom/RtcInterface.h"

namespace ostrel_lumio {

RtcInterface::RtcInterface(QObject* parent) : ModuleBase(parent) {}

RtcInterface::~RtcInterface() = default;

} // namespace ostrel_lumio

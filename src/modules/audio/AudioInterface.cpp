/*
 * Out-of-line constructor and destructor of the abstract page interface.
 */
#include "modules/audio/AudioInterface.h"

namespace ostrel_lumio {

AudioInterface::AudioInterface(QObject* parent) : ModuleBase(parent) {}

AudioInterface::~AudioInterface() = default;

} // namespace ostrel_lumio

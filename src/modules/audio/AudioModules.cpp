/*
 * Adds to the factory a creator that builds a new AudioManager for every "AudioManager" request.
 */
#include "modules/audio/AudioModules.h"

#include "modules/audio/AudioManager.h"
#include "webhost/RegisterFactory.h"

void registerAudioModules()
{
    ostrel_lumio::RegisterFactory::instance()->addCreator(QStringLiteral("AudioManager"),
                                                          [] { return new ostrel_lumio::AudioManager(); });
}

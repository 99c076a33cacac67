/*
 * Implements the AudioManager slots as stubs. Each first asks servesCalls() and answers false or
 * an empty name when refused. Otherwise, recording calls succeed, playback fails, and the name
 * getters defer to ModuleBase.
 */
#include "modules/audio/AudioManager.h"

namespace ostrel_lumio {

AudioManager::AudioManager(QObject* parent) : AudioInterface(parent)
{
    setJsObjName(QStringLiteral("AudioManager"));
}

AudioManager::~AudioManager() = default;

bool AudioManager::startRecord()
{
    if (!servesCalls())
        return false;
    return true;
}

bool AudioManager::stopRecord()
{
    if (!servesCalls())
        return false;
    return true;
}

bool AudioManager::playAudio(QString)
{
    if (!servesCalls())
        return false;
    return false;
}

QString AudioManager::getJsObjName()
{
    if (!servesCalls())
        return QString();
    return ModuleBase::getJsObjName();
}

QString AudioManager::getPageName()
{
    if (!servesCalls())
        return QString();
    return ModuleBase::getPageName();
}

} // namespace ostrel_lumio

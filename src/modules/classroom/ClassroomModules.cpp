/*
 * Registers creators for the three classroom page modules, each building a fresh object per
 * request, then installs the frame pusher.
 */
#include "modules/classroom/ClassroomModules.h"

#include "modules/classroom/ClassroomVideoPush.h"
#include "modules/classroom/ImManager.h"
#include "modules/classroom/InteractClassManager.h"
#include "modules/classroom/RtcManager.h"
#include "webhost/RegisterFactory.h"

void registerClassroomModules()
{
    ostrel_lumio::RegisterFactory* factory = ostrel_lumio::RegisterFactory::instance();
    // The page name "IcManager" maps to InteractClassManager.
    factory->addCreator(QStringLiteral("IcManager"), [] { return new ostrel_lumio::InteractClassManager(); });
    factory->addCreator(QStringLiteral("ImManager"), [] { return new ostrel_lumio::ImManager(); });
    factory->addCreator(QStringLiteral("RtcManager"), [] { return new ostrel_lumio::RtcManager(); });
    // Installing again replaces the pusher and clears the dropped-frame log flag, so a new run of
    // drops is logged once.
    installClassroomFramePusher();
}

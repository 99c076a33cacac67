#include "modules/classroom/ClassroomModules.h"

#include <cstdint>

#include "Log/log_helper.h"
#include "classroom/SdkManager.h"
#include "modules/classroom/ImManager.h"
#include "modules/classroom/InteractClassManager.h"
#include "webhost/QCustomVideoWidget.h"
#include "webhost/RegisterFactory.h"

namespace {

void pushFrame(const uint8_t* data, int width, int height, int bytes, int resolution)
{
    // Frames come every 50 ms: say once per stretch without an adapter, not once per frame.
    static bool droppingLogged = false;
    SdkManager* manager = GetSdkManager();
    if (!manager) {
        if (!droppingLogged)
            LogError("video push: no classroom adapter for the current SDK type, frames are dropped");
        droppingLogged = true;
        return;
    }
    droppingLogged = false;
    // The push only reads the frame; its interface takes a mutable pointer.
    manager->pushVideoFrame(const_cast<char*>(reinterpret_cast<const char*>(data)), static_cast<unsigned>(width),
                            static_cast<unsigned>(height), static_cast<unsigned>(bytes), resolution);
}

} // namespace

void registerClassroomModules()
{
    ostrel_lumio::RegisterFactory* factory = ostrel_lumio::RegisterFactory::instance();
    factory->addCreator(QStringLiteral("IcManager"), [] { return new ostrel_lumio::InteractClassManager(); });
    factory->addCreator(QStringLiteral("ImManager"), [] { return new ostrel_lumio::ImManager(); });
    QCustomVideoWidget::setFramePusher(pushFrame);
}

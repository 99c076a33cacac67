#include "modules/classroom/ClassroomVideoPush.h"

#include <atomic>

#include "Log/log_helper.h"
#include "classroom/SdkManager.h"
#include "webhost/QCustomVideoWidget.h"

namespace {

// One log line per run of dropped frames: the timer fires twenty times a second.
std::atomic<bool> droppingLogged{false};

void pushToClassroom(const uint8_t* data, int width, int height, int bytes, int resolution)
{
    SdkManager* manager = GetSdkManager();
    if (!manager) {
        if (!droppingLogged.exchange(true))
            LogError("video push: no classroom SDK adapter, frames are dropped");
        return;
    }
    droppingLogged = false;
    // The adapter only reads the pixels.
    manager->pushVideoFrame(reinterpret_cast<char*>(const_cast<uint8_t*>(data)), static_cast<unsigned>(width),
                            static_cast<unsigned>(height), static_cast<unsigned>(bytes), resolution);
}

} // namespace

void installClassroomFramePusher()
{
    droppingLogged = false;
    QCustomVideoWidget::setFramePusher(pushToClassroom);
}

/*
 * Connects a page's RTC calls to the classroom SDK adapter and to the media player of the page's
 * own window. Each slot first asks servesCalls() and returns its empty answer when it is false.
 * Adapter slots then fetch the adapter through adapterFor, which logs when there is none, and
 * media slots fetch the window through windowOf. Neither is kept between calls, so every slot
 * looks both up again. The two play slots install a media callback through a QPointer, so the
 * window's events reach onMediaPlayCallback only while this module exists. Several remote-view
 * slots are empty and do nothing.
 */
#include "modules/classroom/RtcManager.h"

#include <QPointer>

#include <cstdlib>
#include <string>

#include "Log/log_helper.h"
#include "classroom/SdkManager.h"
#include "webhost/WebviewWidget.h"
#include "webhost/WindowHelper.h"

namespace ostrel_lumio {

namespace {

// The adapter, or null with a log line naming the slot that had to do without it.
SdkManager* adapterFor(const char* slot)
{
    // The adapter is fetched anew on each call, so a slot sees whether an adapter exists at the
    // moment it runs.
    SdkManager* manager = GetSdkManager();
    if (!manager)
        LogError("RtcManager.%s: no classroom SDK adapter", slot);
    return manager;
}

// The page's window; null while the page has none.
WebviewWidget* windowOf(const QString& pageName)
{
    // qobject_cast gives null both when the page has no window and when its window is not a
    // WebviewWidget, and every media slot then does nothing.
    return qobject_cast<WebviewWidget*>(WindowHelper::pageWindow(pageName));
}

} // namespace

RtcManager::RtcManager(QObject* parent) : RtcInterface(parent)
{
    setJsObjName(QStringLiteral("RtcManager"));
}

RtcManager::~RtcManager() = default;

bool RtcManager::enableTrtc()
{
    // The false from here and the false for a missing adapter look the same to the page.
    if (!servesCalls())
        return false;
    SdkManager* manager = adapterFor("enableTrtc");
    if (!manager)
        return false;
    manager->enableTrtc();
    // The user-video notices end here: the page learns of remote video in its own way.
    manager->addUserVideoAvailableListener([](const char*, bool, bool) {});
    // True only says that an adapter was there; any result of the adapter's own enableTrtc is not
    // read.
    return true;
}

void RtcManager::startLocalAudio()
{
    if (!servesCalls())
        return;
    if (SdkManager* manager = adapterFor("startLocalAudio"))
        manager->startLocalAudio();
}

void RtcManager::stopLocalAudio()
{
    if (!servesCalls())
        return;
    if (SdkManager* manager = adapterFor("stopLocalAudio"))
        manager->stopLocalAudio();
}

QString RtcManager::getMicList()
{
    if (!servesCalls())
        return QString();
    SdkManager* manager = adapterFor("getMicList");
    // The adapter's std::string is read as UTF-8; without an adapter the page gets an empty
    // string, the same as an empty list.
    return manager ? QString::fromStdString(manager->getMicList()) : QString();
}

void RtcManager::setCurrentMic(QString id)
{
    if (!servesCalls())
        return;
    if (SdkManager* manager = adapterFor("setCurrentMic"))
        manager->setCurrentMic(id.toStdString());
}

QString RtcManager::getCurrentMic()
{
    if (!servesCalls())
        return QString();
    SdkManager* manager = adapterFor("getCurrentMic");
    return manager ? QString::fromStdString(manager->getCurrentMic()) : QString();
}

// The first flag is unnamed and never read, so every call takes the native-view path below.
void RtcManager::startLocalVideo(bool, int x, int y, int width, int height)
{
    if (!servesCalls())
        return;
    SdkManager* manager = adapterFor("startLocalVideo");
    if (!manager)
        return;
    // The rectangle is given in the page's coordinates, and the view handle is passed to the
    // adapter before the camera is switched on, so the camera starts with its view already set.
    const int view = WindowHelper::getNativeVideoView(getPageName(), x, y, width, height, true);
    manager->setVideoParam(view);
    // Only refreshes the kept camera list; the text is ours to free.
    std::free(const_cast<char*>(manager->updateCameraList()));
    // A missing camera shows only as no picture.
    manager->toggleCamera(true);
}

// Kept a no-op: pages call it where the class must keep seeing the teacher.
void RtcManager::stopLocalVideo() {}

// This slot and the two after it are empty: the module draws no remote video, so the page's
// remote-view calls succeed and do nothing.
void RtcManager::addRtcVideoListener() {}

void RtcManager::showCustomRemoteRtcView(QString, bool, bool, int, int, int, int) {}

void RtcManager::removeCustomRemoteRtcView(QString, bool) {}

void RtcManager::showMediaPlayer(int x, int y, int width, int height)
{
    if (!servesCalls())
        return;
    // This slot only places the player and installs no media callback; that is done by the play
    // slots.
    if (WebviewWidget* window = windowOf(getPageName()))
        window->showMediaPlayer(x, y, width, height);
}

// Called before each play so that the callback is in place before playback can report anything.
static void giveMediaCallback(WebviewWidget* window, RtcManager* module)
{
    // The window may outlive the module when the page's modules are released first.
    QPointer<RtcManager> target(module);
    // The lambda holds the QPointer by value; it reads null once the module is destroyed, so later
    // events are dropped.
    window->setMediaCallback([target](QString eventType, int value) {
        if (target)
            emit target->onMediaPlayCallback(eventType, value);
    });
}

void RtcManager::playVideo(QString url)
{
    if (!servesCalls())
        return;
    if (WebviewWidget* window = windowOf(getPageName())) {
        giveMediaCallback(window, this);
        // The callback is set first, then playback starts on the same window.
        window->playVideo(url);
    }
}

void RtcManager::playVideo1Frame(QString url)
{
    if (!servesCalls())
        return;
    if (WebviewWidget* window = windowOf(getPageName())) {
        giveMediaCallback(window, this);
        window->playVideo1Frame(url);
    }
}

void RtcManager::seekTo(int second)
{
    if (!servesCalls())
        return;
    // The seconds are forwarded unchanged.
    if (WebviewWidget* window = windowOf(getPageName()))
        window->seekTo(second);
}

void RtcManager::stopVideo()
{
    if (!servesCalls())
        return;
    if (WebviewWidget* window = windowOf(getPageName()))
        window->stopVideo();
}

void RtcManager::pauseVideo()
{
    if (!servesCalls())
        return;
    if (WebviewWidget* window = windowOf(getPageName()))
        window->pauseVideo();
}

void RtcManager::resumeVideo()
{
    if (!servesCalls())
        return;
    if (WebviewWidget* window = windowOf(getPageName()))
        window->resumeVideo();
}

void RtcManager::startPushVideo(int resolution)
{
    if (!servesCalls())
        return;
    // The adapter push and the window resolution are independent: a missing adapter still lets the
    // resolution be set, and a missing window still lets the push start. The resolution never
    // reaches the adapter.
    if (SdkManager* manager = adapterFor("startPushVideo"))
        manager->startPushVideo();
    if (WebviewWidget* window = windowOf(getPageName()))
        window->setPushResolution(resolution);
}

void RtcManager::stopPushVideo()
{
    if (!servesCalls())
        return;
    if (SdkManager* manager = adapterFor("stopPushVideo"))
        manager->stopPushVideo();
}

void RtcManager::setHorientalMirror(bool isMirror)
{
    if (!servesCalls())
        return;
    // Mirroring is done by the window alone, so it needs no adapter.
    if (WebviewWidget* window = windowOf(getPageName()))
        window->setHorizontalMirror(isMirror);
}

void RtcManager::setVerticalMirror(bool isMirror)
{
    if (!servesCalls())
        return;
    if (WebviewWidget* window = windowOf(getPageName()))
        window->setVerticalMirror(isMirror);
}

QString RtcManager::getJsObjName()
{
    // Returns ModuleBase's stored name unchanged.
    return ModuleBase::getJsObjName();
}

QString RtcManager::getPageName()
{
    return ModuleBase::getPageName();
}

} // namespace ostrel_lumio

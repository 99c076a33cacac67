#pragma once

#include <QString>

#include "modules/classroom/RtcInterface.h"

// The "RtcManager" page module: one per page, created by the module factory when the page asks
// for it, released with the page. Its audio, microphone, camera and push slots call the classroom
// SDK adapter at once and return; its media slots act on the player of the page's own window.
//
// Guarantees: keeps no state; without an adapter (SDK type other than "TIC") every adapter slot
// is logged and does nothing, enableTrtc answers false and the text slots "". The media slots do
// nothing while the page has no window. onMediaPlayCallback is emitted for each media event after
// playVideo or playVideo1Frame, and never after the module is gone. Does not: emit
// onUserVideoAvailable (nothing does); stop the camera in stopLocalVideo; report errors to the
// page. Once the crash callback has started every slot answers false or "" and starts nothing.
// GUI thread only (QWebChannel calls the slots there).

namespace ostrel_lumio {

class RtcManager : public RtcInterface, public IRegisterable {
    Q_OBJECT
public:
    explicit RtcManager(QObject* parent = nullptr);
    ~RtcManager() override;

    // The page API. Not declared as slots again here: QWebChannel would see every slot twice.
    bool enableTrtc() override;
    void startLocalAudio() override;
    void stopLocalAudio() override;
    QString getMicList() override;
    void setCurrentMic(QString id) override;
    QString getCurrentMic() override;
    void startLocalVideo(bool isNativeRender, int x, int y, int width, int height) override;
    void stopLocalVideo() override;
    void addRtcVideoListener() override;
    void showCustomRemoteRtcView(QString userId, bool isMain, bool isNativeRender, int x, int y, int width,
                                 int height) override;
    void removeCustomRemoteRtcView(QString userId, bool isMain) override;
    void showMediaPlayer(int x, int y, int width, int height) override;
    void playVideo(QString url) override;
    void playVideo1Frame(QString url) override;
    void seekTo(int second) override;
    void stopVideo() override;
    void pauseVideo() override;
    void resumeVideo() override;
    void startPushVideo(int resolution) override;
    void stopPushVideo() override;
    void setHorientalMirror(bool isMirror) override;
    void setVerticalMirror(bool isMirror) override;

    // For the page registry only: the page never sees these (no slots).
    QString getJsObjName() override;
    QString getPageName() override;
};

} // namespace ostrel_lumio

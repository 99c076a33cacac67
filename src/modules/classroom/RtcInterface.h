#pragma once

#include <QString>

#include "webhost/ModuleBase.h"

// The page API of the "RtcManager" module: real-time audio and video and the media player of the
// page's own window. Two signals and exactly twenty-two JavaScript-callable operations, declared
// as pure virtual slots in the order the pages know; nothing else of the module is a slot.
//
// Guarantees nothing by itself. Slots are called on the GUI thread.

namespace ostrel_lumio {

class RtcInterface : public ModuleBase {
    Q_OBJECT
public:
    explicit RtcInterface(QObject* parent = nullptr);
    ~RtcInterface() override;

signals:
    void onUserVideoAvailable(QString userId, bool isMain, bool available);
    void onMediaPlayCallback(QString eventType, int value);

public slots:
    virtual bool enableTrtc() = 0;
    virtual void startLocalAudio() = 0;
    virtual void stopLocalAudio() = 0;
    virtual QString getMicList() = 0;
    virtual void setCurrentMic(QString id) = 0;
    virtual QString getCurrentMic() = 0;
    virtual void startLocalVideo(bool isNativeRender, int x, int y, int width, int height) = 0;
    virtual void stopLocalVideo() = 0;
    virtual void addRtcVideoListener() = 0;
    virtual void showCustomRemoteRtcView(QString userId, bool isMain, bool isNativeRender, int x, int y, int width,
                                         int height) = 0;
    virtual void removeCustomRemoteRtcView(QString userId, bool isMain) = 0;
    virtual void showMediaPlayer(int x, int y, int width, int height) = 0;
    virtual void playVideo(QString url) = 0;
    virtual void playVideo1Frame(QString url) = 0;
    virtual void seekTo(int second) = 0;
    virtual void stopVideo() = 0;
    virtual void pauseVideo() = 0;
    virtual void resumeVideo() = 0;
    virtual void startPushVideo(int resolution) = 0;
    virtual void stopPushVideo() = 0;
    // Spelled as the pages call it.
    virtual void setHorientalMirror(bool isMirror) = 0;
    virtual void setVerticalMirror(bool isMirror) = 0;
};

} // namespace ostrel_lumio

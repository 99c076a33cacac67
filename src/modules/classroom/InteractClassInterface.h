#pragma once

#include <QString>

#include "webhost/ModuleBase.h"

// The page API of the "IcManager" module: joining and leaving the live classroom and the
// classroom's events. Declares its signals and its two JavaScript-callable operations as pure
// virtual slots (the meta-object QWebChannel publishes), in the order the pages know.
//
// Guarantees nothing by itself. Slots are called on the GUI thread.

namespace ostrel_lumio {

class InteractClassInterface : public ModuleBase {
    Q_OBJECT
public:
    explicit InteractClassInterface(QObject* parent = nullptr);
    ~InteractClassInterface() override;

signals:
    void onRecvTextMessage(QString fromUserId, QString msgBody);
    void onRecvGroupTextMessage(QString uniqueId, QString fromUserId, QString msgBody);
    void onRecvCustomMessage(QString fromUserId, QString msgBody);
    void onRecvGroupCustomMessage(QString fromUserId, QString msgBody);
    void onRecvBoardMessage(QString fromUserId, QString msgBody);
    void onRevokeCallback(QString fromUserId, QString msgBody);
    void onConvEventCallback(int type, QString convInfo);
    void onClassRoomCallback(QString type, QString userIds);
    void onUserAudioAvailableCallback(QString fromUserId, bool available);
    void onNetworkQualityCallback(QString jsonMsg);
    void onMicDidReadyCallback();
    void onJoinClassroom(bool isSucc);
    void onQuitClassroom();

public slots:
    virtual void joinClassroom(int roomStatus, QString param) = 0;
    virtual void quitClassroom() = 0;
};

} // namespace ostrel_lumio

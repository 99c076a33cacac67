#pragma once

#include <QString>

#include "webhost/ModuleBase.h"

// The page API of the "ImManager" module: classroom instant messaging. Declares its twelve
// result signals and its fourteen JavaScript-callable operations as pure virtual slots (the
// meta-object QWebChannel publishes), in the order the pages know.
//
// Guarantees nothing by itself. Slots are called on the GUI thread.

namespace ostrel_lumio {

class ImInterface : public ModuleBase {
    Q_OBJECT
public:
    explicit ImInterface(QObject* parent = nullptr);
    ~ImInterface() override;

signals:
    void onSendingGroupCustomMsg(int module, int errCode, QString errMsg);
    void onSendingC2CCustomMsg(int module, int errCode, QString errMsg);
    void onSendingBoardMsg(int module, int errCode, QString errMsg);
    void onSendTextMessage(int module, int errCode, QString errMsg);
    void onSendGroupTextMessage(int module, int errCode, QString errMsg);
    void onGetGroupUserList(bool isSucc, QString msg);
    void onGetConvList(bool isSucc, QString msg);
    void onGetHistoryList(bool isSucc, QString msg);
    void onCreateConv(bool isSucc, QString result);
    void onDeleteConv(bool isSucc, QString result);
    void onReportMessageReaded(bool isSucc, QString result);
    void onRevokeMessage(bool isSucc, QString result);

public slots:
    virtual void sendingGroupCustomMsg(QString msg) = 0;
    virtual void sendingC2CCustomMsg(QString userId, QString msg) = 0;
    virtual void sendingBoardMsg(QString path) = 0;
    virtual void sendTextMessage(QString userId, QString text) = 0;
    virtual void sendGroupTextMessage(QString text) = 0;
    virtual void getGroupUserList() = 0;
    virtual void getConvList() = 0;
    virtual void getHistoryList(QString convId, int type, QString msgJson) = 0;
    virtual void createConv(QString convId, int type) = 0;
    virtual void deleteConv(QString convId, int type) = 0;
    virtual void reportMessageReaded(QString convId, int type, QString msgJson) = 0;
    virtual void revokeMessage(QString msgJson) = 0;
    virtual bool setCustomData(QString uniqueId, QString customData) = 0;
    virtual QString getCustomData(QString uniqueIds) = 0;
};

} // namespace ostrel_lumio

#pragma once

#include <QString>

#include "modules/classroom/ImInterface.h"

// The "ImManager" page module: sends classroom messages, reads members, conversations and
// history through the classroom adapter (GetSdkManager), and keeps a piece of custom data per
// message in the cache database. One per page, created by the module factory.
//
// Guarantees: every messaging slot returns at once and answers exactly as the adapter reports, by
// one of the twelve signals, always emitted on the GUI thread; a refusal reported before the
// adapter returns is answered before the slot returns. A blank group text is answered (0, -1,
// "消息为空") and sends nothing. Without an adapter (SDK type other than "TIC") sends answer
// (0, -1, "请求失败") and queries (false, "请求失败"). Results for a module already deleted are
// dropped. Does not: check any other parameter, or keep state between calls.
// GUI thread only (QWebChannel calls the slots there).

namespace ostrel_lumio {

class ImManager : public ImInterface, public IRegisterable {
    Q_OBJECT
public:
    explicit ImManager(QObject* parent = nullptr);
    ~ImManager() override;

    // The page API. Not declared as slots again: QWebChannel would see every slot twice.
    void sendingGroupCustomMsg(QString msg) override;
    void sendingC2CCustomMsg(QString userId, QString msg) override;
    void sendingBoardMsg(QString path) override;
    void sendTextMessage(QString userId, QString text) override;
    void sendGroupTextMessage(QString text) override;
    void getGroupUserList() override;
    void getConvList() override;
    void getHistoryList(QString convId, int type, QString msgJson) override;
    void createConv(QString convId, int type) override;
    void deleteConv(QString convId, int type) override;
    void reportMessageReaded(QString convId, int type, QString msgJson) override;
    void revokeMessage(QString msgJson) override;
    bool setCustomData(QString uniqueId, QString customData) override;
    QString getCustomData(QString uniqueIds) override;

public slots:
    QString getJsObjName() override;
    QString getPageName() override;
};

} // namespace ostrel_lumio

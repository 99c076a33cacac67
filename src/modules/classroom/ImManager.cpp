/*
 * Implements the messaging page module by turning each page call into one adapter request. The
 * request's completion, built by sendCompletion or queryCompletion, is posted to the GUI thread
 * through runOnModuleThread, emitted as the matching signal and then logged. Every slot first asks
 * servesCalls() and returns silently when it is false. Otherwise it builds its completion before
 * looking up the adapter, so a missing adapter or a refused argument answers through the same
 * signal and log as a real result. The custom-data slots skip the adapter and read or write the
 * cache database synchronously.
 */
#include "modules/classroom/ImManager.h"

#include <QPointer>

#include <json/value.h>

#include <string>
#include <vector>

#include "Log/log_helper.h"
#include "classroom/SdkManager.h"
#include "common/JsonObject.h"
#include "common/SessionInfo.h"
#include "common/StringUtil.h"
#include "database/CacheDatabase.h"
#include "modules/classroom/ModuleThread.h"

namespace ostrel_lumio {

namespace {

// Answer text for every call that finds no adapter: sends pass it as desc, queries as the answer.
const char* const RequestFailed = "请求失败";

using SendSignal = void (ImInterface::*)(int, int, QString);
using QuerySignal = void (ImInterface::*)(bool, QString);

// How a query's answer text becomes the signal's QString.
enum class Decoding { DropByteOrderMark, PlainUtf8 };

// Null becomes an empty string; the copy is taken on the reporting thread because the posted call
// must capture everything by value.
std::string copyOf(const char* text)
{
    return text ? std::string(text) : std::string();
}

// DropByteOrderMark goes through MultiByteToWString and PlainUtf8 through QString::fromStdString;
// which one applies is fixed per operation in the slots below.
QString decoded(const std::string& text, Decoding decoding)
{
    if (decoding == Decoding::PlainUtf8)
        return QString::fromStdString(text);
    return QString::fromStdWString(MultiByteToWString(text, 65001));
}

// Builds the completion of a send: the SDK's (module, code, desc) are copied, and on the GUI
// thread the signal is emitted with desc decoded as DropByteOrderMark, then the raw desc is logged
// under name. The QPointer drops the result when the module is deleted first; name is kept as a
// pointer, and every caller here passes a string literal.
TICResultCallback sendCompletion(ImManager* self, SendSignal signal, const char* name)
{
    const QPointer<ImManager> module(self);
    return [module, signal, name](int ticModule, int code, const char* desc) {
        const std::string text = copyOf(desc);
        runOnModuleThread(module, [signal, name, ticModule, code, text](ImManager* target) {
            emit (target->*signal)(ticModule, code, decoded(text, Decoding::DropByteOrderMark));
            LogInfo("%s:%d %d %s", name, ticModule, code, text.c_str());
        });
    };
}

// Same shape as sendCompletion, for queries: the answer becomes the signal's QString with the
// caller's decoding, and the log line says 成功 or 失败 from success.
SdkResultCallback queryCompletion(ImManager* self, QuerySignal signal, const char* name, Decoding decoding)
{
    const QPointer<ImManager> module(self);
    return [module, signal, name, decoding](bool success, const char* answer) {
        const std::string text = copyOf(answer);
        runOnModuleThread(module, [signal, name, decoding, success, text](ImManager* target) {
            emit (target->*signal)(success, decoded(text, decoding));
            LogInfo("%s:%s %s", name, success ? "成功" : "失败", text.c_str());
        });
    };
}

// The adapter, or null (logged) when the SDK type has none.
SdkManager* adapterFor(const char* slot)
{
    // Looked up on every call, so a change of SDK type takes effect at the next slot; each miss is
    // logged with the slot's name.
    SdkManager* manager = GetSdkManager();
    if (!manager)
        LogError("ImManager.%s: no classroom adapter for the current SDK type", slot);
    return manager;
}

std::string utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

// The string elements of a JSON array text, in order; false when the text is not JSON.
bool stringElements(const std::string& text, std::vector<std::string>* elements)
{
    Json::Value root;
    // Text that does not parse gives false; parsed text that is not an array gives true with
    // nothing added, so "{}" yields no ids; non-string elements are skipped, e.g. ["a",1,"b"] adds
    // a and b.
    if (!parseJsonText(text.data(), text.data() + text.size(), root))
        return false;
    if (!root.isArray())
        return true;
    for (const Json::Value& element : root) {
        if (element.isString())
            elements->push_back(element.asString());
    }
    return true;
}

} // namespace

ImManager::ImManager(QObject* parent) : ImInterface(parent)
{
    // The name under which the pages find this module.
    setJsObjName(QStringLiteral("ImManager"));
}

ImManager::~ImManager() = default;

void ImManager::sendingGroupCustomMsg(QString msg)
{
    // Returns without any signal when servesCalls() is false, so the page then gets no answer.
    if (!servesCalls())
        return;
    // Built before the adapter lookup so the no-adapter branch answers through the same signal;
    // since the slot runs on the GUI thread, that answer is emitted before the slot returns.
    const TICResultCallback done = sendCompletion(this, &ImInterface::onSendingGroupCustomMsg, "sendingGroupCustomMsg");
    if (SdkManager* manager = adapterFor("sendingGroupCustomMsg"))
        manager->sendingGroupCustomMsg(utf8(msg), done);
    else
        done(0, -1, RequestFailed);
}

void ImManager::sendingC2CCustomMsg(QString userId, QString msg)
{
    if (!servesCalls())
        return;
    const TICResultCallback done = sendCompletion(this, &ImInterface::onSendingC2CCustomMsg, "sendingC2CCustomMsg");
    // The user id goes as UTF-8 and the message text as a wide string.
    if (SdkManager* manager = adapterFor("sendingC2CCustomMsg"))
        manager->sendingC2CCustomMsg(utf8(userId), msg.toStdWString(), done);
    else
        done(0, -1, RequestFailed);
}

void ImManager::sendingBoardMsg(QString path)
{
    if (!servesCalls())
        return;
    const TICResultCallback done = sendCompletion(this, &ImInterface::onSendingBoardMsg, "sendingBoardMsg");
    if (SdkManager* manager = adapterFor("sendingBoardMsg"))
        manager->sendingBoardMsg(utf8(path), done);
    else
        done(0, -1, RequestFailed);
}

void ImManager::sendTextMessage(QString userId, QString text)
{
    if (!servesCalls())
        return;
    const TICResultCallback done = sendCompletion(this, &ImInterface::onSendTextMessage, "sendTextMessage");
    if (SdkManager* manager = adapterFor("sendTextMessage"))
        manager->sendTextMessage(utf8(userId), text.toStdWString(), done);
    else
        done(0, -1, RequestFailed);
}

void ImManager::sendGroupTextMessage(QString text)
{
    if (!servesCalls())
        return;
    const TICResultCallback done = sendCompletion(this, &ImInterface::onSendGroupTextMessage, "sendGroupTextMessage");
    // A null, empty or whitespace-only text such as "  " is refused here, before the adapter
    // lookup, so no missing adapter is logged for it.
    if (text.isNull() || text.trimmed().isEmpty()) {
        done(0, -1, "消息为空");
        return;
    }
    if (SdkManager* manager = adapterFor("sendGroupTextMessage"))
        manager->sendGroupTextMessage(text.toStdWString(), done);
    else
        done(0, -1, RequestFailed);
}

void ImManager::getGroupUserList()
{
    if (!servesCalls())
        return;
    const SdkResultCallback done =
        queryCompletion(this, &ImInterface::onGetGroupUserList, "getGroupUserList", Decoding::DropByteOrderMark);
    // The room comes from SessionInfo, not from the page.
    if (SdkManager* manager = adapterFor("getGroupUserList"))
        manager->getGroupUserList(SessionInfo::roomId(), done);
    else
        done(false, RequestFailed);
}

void ImManager::getConvList()
{
    if (!servesCalls())
        return;
    const SdkResultCallback done =
        queryCompletion(this, &ImInterface::onGetConvList, "getConvList", Decoding::DropByteOrderMark);
    if (SdkManager* manager = adapterFor("getConvList"))
        manager->getConvList(done);
    else
        done(false, RequestFailed);
}

void ImManager::getHistoryList(QString convId, int type, QString msgJson)
{
    if (!servesCalls())
        return;
    const SdkResultCallback done =
        queryCompletion(this, &ImInterface::onGetHistoryList, "getHistoryList", Decoding::DropByteOrderMark);
    // convId and msgJson are passed on as UTF-8 text; msgJson is not parsed here.
    if (SdkManager* manager = adapterFor("getHistoryList"))
        manager->getHistoryList(utf8(convId), type, utf8(msgJson), done);
    else
        done(false, RequestFailed);
}

void ImManager::createConv(QString convId, int type)
{
    if (!servesCalls())
        return;
    // Conversation changes, read reports and revokes decode their answer with PlainUtf8, unlike
    // the three list queries above.
    const SdkResultCallback done = queryCompletion(this, &ImInterface::onCreateConv, "createConv", Decoding::PlainUtf8);
    if (SdkManager* manager = adapterFor("createConv"))
        manager->createConv(utf8(convId), type, done);
    else
        done(false, RequestFailed);
}

void ImManager::deleteConv(QString convId, int type)
{
    if (!servesCalls())
        return;
    const SdkResultCallback done = queryCompletion(this, &ImInterface::onDeleteConv, "deleteConv", Decoding::PlainUtf8);
    if (SdkManager* manager = adapterFor("deleteConv"))
        manager->deleteConv(utf8(convId), type, done);
    else
        done(false, RequestFailed);
}

void ImManager::reportMessageReaded(QString convId, int type, QString msgJson)
{
    if (!servesCalls())
        return;
    const SdkResultCallback done =
        queryCompletion(this, &ImInterface::onReportMessageReaded, "reportMessageReaded", Decoding::PlainUtf8);
    if (SdkManager* manager = adapterFor("reportMessageReaded"))
        manager->reportMessageReaded(utf8(convId), type, utf8(msgJson), done);
    else
        done(false, RequestFailed);
}

void ImManager::revokeMessage(QString msgJson)
{
    if (!servesCalls())
        return;
    const SdkResultCallback done =
        queryCompletion(this, &ImInterface::onRevokeMessage, "revokeMessage", Decoding::PlainUtf8);
    if (SdkManager* manager = adapterFor("revokeMessage"))
        manager->revokeMessage(utf8(msgJson), done);
    else
        done(false, RequestFailed);
}

bool ImManager::setCustomData(QString uniqueId, QString customData)
{
    if (!servesCalls())
        return false;
    components_database::DbMessage message;
    // Only id, uniqueId and customData are filled before the row goes to InsertOrUpdateMessage.
    message.id = -1;
    message.uniqueId = utf8(uniqueId);
    message.customData = utf8(customData);
    std::string error;
    // A non-zero result counts as success; zero logs the error text and returns false.
    if (components_database::InsertOrUpdateMessage(message, &error) != 0)
        return true;
    LogError("设置消息自定义信息失败：%s", error.c_str());
    return false;
}

QString ImManager::getCustomData(QString uniqueIds)
{
    if (!servesCalls())
        return QString();
    std::vector<std::string> ids;
    // Text that is not JSON answers "[]" without a query; an array such as ["u1","u2"] queries u1
    // and u2, and any other JSON queries an empty id list.
    if (!stringElements(utf8(uniqueIds), &ids))
        return QStringLiteral("[]");
    std::string error;
    // The database's answer is serialised by MessagesToJson and read as UTF-8.
    return QString::fromStdString(components_database::MessagesToJson(components_database::QueryMessages(ids, &error)));
}

QString ImManager::getJsObjName()
{
    // Both name getters answer an empty string while servesCalls() is false, and the ModuleBase
    // value otherwise.
    if (!servesCalls())
        return QString();
    return ModuleBase::getJsObjName();
}

QString ImManager::getPageName()
{
    if (!servesCalls())
        return QString();
    return ModuleBase::getPageName();
}

} // namespace ostrel_lumio

/*
 * Implements the classroom join as a chain of adapter calls, each completion posted to the GUI
 * thread by onModule and handing on to the next step. joinClassroom sets the SDK type, installs
 * listeners and starts init; onInitialised logs in; onLoggedIn either creates the classroom or
 * goes straight to enter; onEntered sets initialised and answers true. Any failing step calls
 * failJoin, which ends the chain with onJoinClassroom(false). The room status lives in a file-wide
 * atomic read when init answers, and initialised is the state joinClassroom and quitClassroom
 * share. Listeners forward SDK events as signals, converting text on the reporting thread.
 */
#include "modules/classroom/InteractClassManager.h"

#include <QPointer>

#include <climits>
#include <string>

#include "Log/log_helper.h"
#include "classroom/SdkManager.h"
#include "common/SessionInfo.h"
#include "common/StringUtil.h"
#include "modules/classroom/ModuleThread.h"
#include "shell/AppPaths.h"

namespace ostrel_lumio {

namespace {

// The room status of the last joinClassroom of any module: 0 or 3 create the classroom before
// entering it, 1 or 2 only enter. Read when the SDK initialisation answers, on the GUI thread.
std::atomic<int> roomStatus{0};

// Message bodies, conversation texts and classroom payloads: a leading byte-order mark dropped.
QString bodyText(const std::string& text)
{
    // Used for bodies, conversation info and classroom payloads; senders, ids, event types and
    // network JSON go through plainText instead.
    return QString::fromStdWString(MultiByteToWString(text, 65001));
}

QString plainText(const std::string& text)
{
    return QString::fromStdString(text);
}

// The decimal value of the text's leading digits; 0 when there are none or they do not fit.
int leadingNumber(const std::string& text)
{
    // Stops at the first non-digit: "1024abc" gives 1024; "abc", "" and "-5" give 0; "3000000000"
    // passes INT_MAX and gives 0.
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + (c - '0');
        if (value > INT_MAX)
            return 0;
    }
    return static_cast<int>(value);
}

// A result callback that hands (module, code, desc) to step on the GUI thread, if the module is
// still there.
template <typename Step>
TICResultCallback onModule(InteractClassManager* self, Step step)
{
    // Holds the module weakly, so a result that arrives after deletion is dropped; a null desc
    // reaches step as an empty string.
    const QPointer<InteractClassManager> module(self);
    return [module, step](int ticModule, int code, const char* desc) {
        const std::string text = desc ? std::string(desc) : std::string();
        runOnModuleThread(module, [step, ticModule, code, text](InteractClassManager* target) {
            step(target, ticModule, code, text);
        });
    };
}

} // namespace

InteractClassManager::InteractClassManager(QObject* parent) : InteractClassInterface(parent)
{
    // The name under which the pages find this module.
    setJsObjName(QStringLiteral("IcManager"));
}

InteractClassManager::~InteractClassManager() = default;

void InteractClassManager::joinClassroom(int status, QString param)
{
    if (!servesCalls())
        return;
    // Stored before any check, so even a join refused below changes the status the next
    // initialisation reads.
    roomStatus = status;
    // An empty param or "{}" keeps the session values already held; anything else must parse, or
    // the join fails at once.
    if (!param.isEmpty() && param != QLatin1String("{}") &&
        !SessionInfo::parseJoinParam(param.toUtf8().toStdString())) {
        LogInfo("进房参数解析失败");
        emit onJoinClassroom(false);
        return;
    }
    // Checked after the parameters, so a join while joined still parses its param but then answers
    // true without touching the SDK.
    if (initialised) {
        emit onJoinClassroom(true);
        LogInfo("已经初始化");
        return;
    }
    // The SDK type is set from the session before GetSdkManager, so the adapter looked up matches
    // the join's SDK name.
    SetSdkType(SessionInfo::sdkName());
    const std::wstring logFolder = ensuredAppPath(TicLogDir).toStdWString();
    SdkManager* manager = GetSdkManager();
    if (!manager) {
        LogError("IcManager.joinClassroom: no classroom adapter for the SDK type of the join");
        emit onJoinClassroom(false);
        return;
    }
    // Installed before init on every join that reaches this point.
    installListeners(manager);
    manager->init(SessionInfo::sdkAppId(), logFolder.c_str(),
                  onModule(this, [](InteractClassManager* target, int, int code, const std::string& desc) {
                      target->onInitialised(code, desc);
                  }));
}

// Each event is converted on the thread that reports it and emitted on the GUI thread.
void InteractClassManager::installListeners(SdkManager* manager)
{
    // Each listener runs on the reporting thread, converts its strings there and posts only
    // QString copies to the GUI thread.
    const QPointer<InteractClassManager> module(this);
    manager->addRecvTextMessageListener([module](std::string from, std::string body) {
        const QString sender = plainText(from), text = bodyText(body);
        runOnModuleThread(module, [sender, text](InteractClassManager* m) { emit m->onRecvTextMessage(sender, text); });
    });
    manager->addRecvGroupTextMessageListener([module](std::string uniqueId, std::string from, std::string body) {
        const QString id = plainText(uniqueId), sender = plainText(from), text = bodyText(body);
        runOnModuleThread(module, [id, sender, text](InteractClassManager* m) {
            emit m->onRecvGroupTextMessage(id, sender, text);
        });
    });
    manager->addRecvCustomMessageListener([module](std::string from, std::string body) {
        const QString sender = plainText(from), text = bodyText(body);
        runOnModuleThread(module, [sender, text](InteractClassManager* m) {
            emit m->onRecvCustomMessage(sender, text);
        });
    });
    manager->addRecvGroupCustomMessageListener([module](std::string from, std::string body) {
        const QString sender = plainText(from), text = bodyText(body);
        runOnModuleThread(module, [sender, text](InteractClassManager* m) {
            emit m->onRecvGroupCustomMessage(sender, text);
        });
    });
    manager->addRecvBoardMessageListener([module](std::string from, std::string body) {
        const QString sender = plainText(from), text = bodyText(body);
        runOnModuleThread(module, [sender, text](InteractClassManager* m) {
            emit m->onRecvBoardMessage(sender, text);
        });
    });
    manager->addRevokeListener([module](std::string from, std::string body) {
        const QString sender = plainText(from), text = bodyText(body);
        runOnModuleThread(module, [sender, text](InteractClassManager* m) { emit m->onRevokeCallback(sender, text); });
    });
    manager->addConvEventListener([module](int type, std::string conversation) {
        const QString text = bodyText(conversation);
        runOnModuleThread(module, [type, text](InteractClassManager* m) { emit m->onConvEventCallback(type, text); });
    });
    manager->addClassRoomListener([module](std::string type, std::string payload) {
        const QString event = plainText(type), text = bodyText(payload);
        runOnModuleThread(module, [event, text](InteractClassManager* m) { emit m->onClassRoomCallback(event, text); });
    });
    manager->addUserAudioAvailableListener([module](std::string userId, bool available) {
        const QString user = plainText(userId);
        runOnModuleThread(module, [user, available](InteractClassManager* m) {
            emit m->onUserAudioAvailableCallback(user, available);
        });
    });
    manager->addNetworkQualityListener([module](std::string json) {
        const QString text = plainText(json);
        runOnModuleThread(module, [text](InteractClassManager* m) { emit m->onNetworkQualityCallback(text); });
    });
    manager->addMicDidReadyListener([module]() {
        runOnModuleThread(module, [](InteractClassManager* m) { emit m->onMicDidReadyCallback(); });
    });
}

void InteractClassManager::failJoin()
{
    // Every failure path of the join ends here.
    emit onJoinClassroom(false);
}

SdkManager* InteractClassManager::adapterBefore(const char* step)
{
    // Looked up afresh for each step instead of keeping the pointer found by joinClassroom.
    SdkManager* manager = GetSdkManager();
    if (!manager) {
        LogError("IcManager.joinClassroom: the classroom adapter went away before the %s", step);
        failJoin();
    }
    return manager;
}

void InteractClassManager::onInitialised(int code, const std::string& desc)
{
    if (code != 0) {
        LogError("登录流程：SDK初始化失败：%d %s", code, desc.c_str());
        failJoin();
        return;
    }
    // Read only now, so the status of whichever joinClassroom ran last, on any module, decides; a
    // value outside 0 to 3 fails here, after init has already run.
    const int status = roomStatus;
    if (status != 0 && status != 1 && status != 2 && status != 3) {
        LogError("join: room status %d is not one of 0 to 3", status);
        failJoin();
        return;
    }
    SdkManager* manager = adapterBefore("login");
    if (!manager)
        return;
    const bool create = status == 0 || status == 3;
    // userId, userSig and roomId come from one snapshot of the session values taken here.
    const SessionInfo::Values session = SessionInfo::values();
    manager->login(session.userId, session.userSig, session.roomId,
                   onModule(this, [create](InteractClassManager* target, int, int result, const std::string& text) {
                       target->onLoggedIn(create, result, text);
                   }));
}

void InteractClassManager::onLoggedIn(bool create, int code, const std::string& desc)
{
    if (code != 0) {
        LogError("登录流程：SDK登录失败：%d %s", code, desc.c_str());
        failJoin();
        return;
    }
    if (create)
        createThenEnter();
    else
        enter();
}

void InteractClassManager::createThenEnter()
{
    LogInfo("登录流程：开始创建教室");
    SdkManager* manager = adapterBefore("creation");
    if (!manager)
        return;
    // The classroom number is the leading digits of the room id, e.g. "2048" gives 2048 and a
    // non-numeric id gives 0.
    manager->createClassroom(leadingNumber(SessionInfo::roomId()), 1,
                             onModule(this, [](InteractClassManager* target, int, int code, const std::string& desc) {
                                 target->onCreated(code, desc);
                             }));
}

void InteractClassManager::onCreated(int code, const std::string& desc)
{
    // Success and the two codes below lead to enter; any other code ends the join.
    if (code == 0) {
        LogInfo("登录流程：创建教室成功!");
    } else if (code == 10021 || code == 10025) {
        // The classroom exists already: the server's text says so, and the entry goes on.
        LogInfo("%s", desc.c_str());
    } else {
        LogError("登录流程：教室创建失败：%d %s", code, desc.c_str());
        failJoin();
        return;
    }
    enter();
}

void InteractClassManager::enter()
{
    LogInfo("登录流程：开始加入教室中");
    SdkManager* manager = adapterBefore("entry");
    if (!manager)
        return;
    // The same room number as creation, plus whether the session opens the microphone.
    manager->joinClassroom(leadingNumber(SessionInfo::roomId()), 1, SessionInfo::isOpenMic(),
                           onModule(this, [](InteractClassManager* target, int, int code, const std::string& desc) {
                               target->onEntered(code, desc);
                           }));
}

void InteractClassManager::onEntered(int code, const std::string& desc)
{
    // A failed entry clears initialised and is logged at info level, unlike the other failures.
    if (code != 0) {
        LogInfo("登录流程：加入教室失败:%d %s", code, desc.c_str());
        initialised = false;
        failJoin();
        return;
    }
    // Only a successful entry sets initialised, which makes later joins answer true at once and
    // lets quitClassroom proceed.
    initialised = true;
    emit onJoinClassroom(true);
}

void InteractClassManager::quitClassroom()
{
    // Not joined or not serving: returns with no signal; a missing adapter is logged and also
    // gives no signal.
    if (!servesCalls() || !initialised)
        return;
    SdkManager* manager = GetSdkManager();
    if (!manager) {
        LogError("IcManager.quitClassroom: no classroom adapter for the current SDK type");
        return;
    }
    manager->quitClassroom(onModule(this, [](InteractClassManager* target, int ticModule, int code,
                                             const std::string& desc) { target->onQuit(ticModule, code, desc); }));
}

void InteractClassManager::onQuit(int ticModule, int code, const std::string& desc)
{
    // Clears initialised and answers whatever code the quit returned, so a failed quit still lets
    // the next join run the full chain.
    initialised = false;
    emit onQuitClassroom();
    LogInfo("quitClassroom:%d %d %s", ticModule, code, desc.c_str());
}

QString InteractClassManager::getJsObjName()
{
    // Empty while servesCalls() is false, the ModuleBase value otherwise.
    if (!servesCalls())
        return QString();
    return ModuleBase::getJsObjName();
}

QString InteractClassManager::getPageName()
{
    if (!servesCalls())
        return QString();
    return ModuleBase::getPageName();
}

} // namespace ostrel_lumio

/*
 * Implements the flat C entry points over the single ImService instance. Each request builds a
 * journal record of its arguments, works out a refusal code from its texts (first fault wins), and
 * passes the record, the code and a body that makes the answer to service().request, or to
 * hubRequest when the request writes a hub line and so names a HubTarget for its file. Arguments
 * are parsed here, on the caller's thread, and the bodies capture the parsed values and copied ids
 * rather than the caller's pointers. Registration calls journal only whether a function was given,
 * then forward it to the service as an AnyFunction.
 */
#include "ImSDK.h"

#include "ImJson.h"
#include "ImService.h"
#include "SdkJournal.h"

namespace {

// The refusal codes ImSDK.h lists: a null or empty required text (or a conversation type other
// than 1 or 2), and a JSON argument that is null, does not parse, is not an object or is not a
// message a member may send.
constexpr int kEmptyText = 9003;
constexpr int kBadJson = 9004;

using Answer = ImService::Answer;

ImService& service()
{
    return ImService::instance();
}

// A null pointer is journaled as JSON null rather than as "", so the journal tells a missing
// argument from an empty one.
Json::Value journalText(const char* text)
{
    return text ? Json::Value(text) : Json::Value();
}

// Null reads as the empty string, so ids and emptiness checks below never dereference a null
// pointer.
std::string text(const char* value)
{
    return value ? value : "";
}

Json::Value args()
{
    return Json::Value(Json::objectValue);
}

Json::Value conversationArgs(const char* convId, int convType)
{
    Json::Value a = args();
    a["convId"] = journalText(convId);
    a["convType"] = convType;
    return a;
}

// A conversation of a known type with an id.
int conversationCheck(const char* convId, int convType)
{
    // Type 1 or 2 with a non-empty id gives 0. For example, type 3 with "bob" gives 9003, and so
    // does type 1 with "" or null.
    return (convType == 1 || convType == 2) && convId && *convId ? 0 : kEmptyText;
}

int objectCheck(const char* json, Json::Value* parsed)
{
    // On success *parsed holds the object the request's body will use; a null, unparsable or
    // non-object text gives 9004.
    return imParseObject(json, parsed) ? 0 : kBadJson;
}

int messageCheck(const char* json, Json::Value* parsed)
{
    // Stricter than objectCheck: it also applies the byte and value bounds, the 998-level depth
    // and the ban on element types 5 and 8. Every one of these failures is 9004.
    return imParseMemberMessage(json, parsed) ? 0 : kBadJson;
}

int firstFault(int a, int b)
{
    // The first non-zero code wins: firstFault(9003, 9004) is 9003, firstFault(0, 9004) is 9004.
    // Both arguments are evaluated before the call, so the JSON is parsed even when the id check
    // already failed.
    return a ? a : b;
}

void journalRegistration(const char* fn, bool registered)
{
    // The record holds only whether a function was given, not the pointer or the user data.
    Json::Value a = args();
    a["callback"] = registered;
    SdkJournal::call("ImSDK", fn, a, Json::Value());
}

template <typename Function>
ImService::AnyFunction anyFunction(Function function)
{
    // Stores every callback type in one pointer type. A function pointer cast this way may only be
    // called after being cast back to its own type.
    return reinterpret_cast<ImService::AnyFunction>(function);
}

} // namespace

int TIMInit(uint64_t sdkAppId, const char* jsonSdkConfig)
{
    Json::Value a = args();
    a["sdkAppId"] = Json::UInt64(sdkAppId);
    a["config"] = journalText(jsonSdkConfig);
    Json::Value config;
    // The config is parsed only to check it: init receives the fault code, not the parsed object.
    return service().init(a, objectCheck(jsonSdkConfig, &config));
}

int TIMUninit(void)
{
    return service().uninit();
}

int TIMSetConfig(const char* jsonConfig, TIMCommCallback callback, void* userData)
{
    Json::Value a = args();
    a["config"] = journalText(jsonConfig);
    Json::Value config;
    // Once the config checks out, the answer is an empty Answer; nothing from the config is kept
    // here.
    return service().request("TIMSetConfig", a, false, false, objectCheck(jsonConfig, &config), callback, userData,
                             [] { return Answer(); });
}

const char* TIMGetSDKVersion(void)
{
    // Static storage keeps the returned pointer valid for the whole process, as the header
    // promises.
    static const char version[] = "tarn-imsdk 1.0";
    SdkJournal::call("ImSDK", "TIMGetSDKVersion", args(), version);
    return version;
}

int TIMLogin(const char* userId, const char* userSig, TIMCommCallback callback, void* userData)
{
    Json::Value a = args();
    a["userId"] = journalText(userId);
    // The signature goes to the journal through SdkJournal::secret instead of journalText, unlike
    // every other argument.
    a["userSig"] = SdkJournal::secret(userSig);
    const std::string user = text(userId);
    // Both texts must be non-empty; a null pointer counts as empty through text().
    const int invalid = user.empty() || text(userSig).empty() ? kEmptyText : 0;
    // The user id is captured as a copied string, so the body does not depend on the caller's
    // pointer.
    return service().request("TIMLogin", a, true, false, invalid, callback, userData,
                             [user] { return service().loginLocked(user); });
}

int TIMLogout(TIMCommCallback callback, void* userData)
{
    return service().request("TIMLogout", args(), true, true, 0, callback, userData,
                             [] { return service().logoutLocked(); });
}

int TIMGroupCreate(const char* jsonGroupCreateParam, TIMCommCallback callback, void* userData)
{
    Json::Value a = args();
    a["params"] = journalText(jsonGroupCreateParam);
    Json::Value params;
    int invalid = objectCheck(jsonGroupCreateParam, &params);
    const std::string id = imText(params, "create_group_param_group_id");
    // imText gives "" when the params did not parse or the id is not a string. Testing !invalid
    // keeps a bad JSON text at 9004 instead of turning it into 9003.
    if (!invalid && id.empty())
        invalid = kEmptyText;
    return service().hubRequest("TIMGroupCreate", a, true, true, invalid, ImService::HubTarget::group(id, true),
                                callback, userData, [params](ImService::HubHold& hold) {
                                    return service().createGroupLocked(params, hold);
                                });
}

int TIMGroupDelete(const char* groupId, TIMCommCallback callback, void* userData)
{
    Json::Value a = args();
    a["groupId"] = journalText(groupId);
    const std::string id = text(groupId);
    // The id is not checked here: an empty or unknown group id goes to the service, which answers
    // 10010 for it, as ImSDK.h says.
    return service().hubRequest("TIMGroupDelete", a, true, true, 0, ImService::HubTarget::group(id), callback,
                                userData, [id](ImService::HubHold& hold) {
                                    return service().deleteGroupLocked(id, hold);
                                });
}

int TIMGroupJoin(const char* groupId, const char* helloMessage, TIMCommCallback callback, void* userData)
{
    Json::Value a = args();
    a["groupId"] = journalText(groupId);
    a["greeting"] = journalText(helloMessage);
    const std::string id = text(groupId);
    return service().hubRequest("TIMGroupJoin", a, true, true, 0, ImService::HubTarget::group(id, true), callback,
                                userData, [id](ImService::HubHold& hold) {
                                    return service().joinGroupLocked(service().currentUserLocked(), id, hold);
                                });
}

int TIMGroupQuit(const char* groupId, TIMCommCallback callback, void* userData)
{
    Json::Value a = args();
    a["groupId"] = journalText(groupId);
    const std::string id = text(groupId);
    // Quit and group sends take their target from the service's memberTarget, while create, delete
    // and join build HubTarget::group directly.
    return service().hubRequest("TIMGroupQuit", a, true, true, 0, service().memberTarget(id), callback,
                                userData, [id](ImService::HubHold& hold) {
                                    return service().quitGroupLocked(service().currentUserLocked(), id, hold);
                                });
}

int TIMGroupGetMemberInfoList(const char* jsonParam, TIMCommCallback callback, void* userData)
{
    Json::Value a = args();
    a["params"] = journalText(jsonParam);
    Json::Value params;
    const int invalid = objectCheck(jsonParam, &params);
    return service().request("TIMGroupGetMemberInfoList", a, true, true, invalid, callback, userData,
                             [params] { return service().memberListLocked(params); });
}

int TIMGroupModifyMemberInfo(const char* jsonParam, TIMCommCallback callback, void* userData)
{
    Json::Value a = args();
    a["params"] = journalText(jsonParam);
    Json::Value params;
    // Accepted and answered; the service keeps no member details to change.
    return service().request("TIMGroupModifyMemberInfo", a, true, true, objectCheck(jsonParam, &params), callback,
                             userData, [] { return Answer(); });
}

int TIMMsgSendNewMsg(const char* convId, int convType, const char* jsonMessage, TIMCommCallback callback,
                     void* userData)
{
    Json::Value a = conversationArgs(convId, convType);
    a["message"] = journalText(jsonMessage);
    Json::Value message;
    // A group message may go to the empty group id: the service answers it with "no such group".
    const int idFault = convType == 2 ? 0 : conversationCheck(convId, convType);
    // For a one-to-one message an empty or null receiver gives 9003 ahead of any fault in the
    // message text.
    const int invalid = firstFault(idFault, messageCheck(jsonMessage, &message));
    const std::string id = text(convId);
    const ImService::HubTarget target =
        convType == 2 ? service().memberTarget(id) : ImService::HubTarget::oneToOne(id);
    return service().hubRequest("TIMMsgSendNewMsg", a, true, true, invalid, target, callback, userData,
                                [id, convType, &message](ImService::HubHold& hold) {
                                    return service().sendLocked(service().currentUserLocked(), id, convType,
                                                                std::move(message), hold, true);
                                });
}

int TIMMsgGetMsgList(const char* convId, int convType, const char* jsonGetMsgParam, TIMCommCallback callback,
                     void* userData)
{
    Json::Value a = conversationArgs(convId, convType);
    a["params"] = journalText(jsonGetMsgParam);
    Json::Value params;
    // The conversation check comes first, so a bad id or type wins over bad JSON. TIMMsgRevoke and
    // TIMMsgReportReaded keep the same order.
    const int invalid = firstFault(conversationCheck(convId, convType), objectCheck(jsonGetMsgParam, &params));
    const std::string id = text(convId);
    return service().request("TIMMsgGetMsgList", a, true, true, invalid, callback, userData,
                             [id, convType, params] { return service().messageListLocked(id, convType, params); });
}

int TIMMsgRevoke(const char* convId, int convType, const char* jsonMessage, TIMCommCallback callback, void* userData)
{
    Json::Value a = conversationArgs(convId, convType);
    a["message"] = journalText(jsonMessage);
    Json::Value message;
    const int invalid = firstFault(conversationCheck(convId, convType), objectCheck(jsonMessage, &message));
    const std::string id = text(convId);
    return service().request("TIMMsgRevoke", a, true, true, invalid, callback, userData,
                             [id, convType, message] { return service().revokeLocked(id, convType, message); });
}

int TIMMsgReportReaded(const char* convId, int convType, const char* jsonMessage, TIMCommCallback callback,
                       void* userData)
{
    Json::Value a = conversationArgs(convId, convType);
    a["message"] = journalText(jsonMessage);
    Json::Value message;
    const int invalid = firstFault(conversationCheck(convId, convType), objectCheck(jsonMessage, &message));
    const std::string id = text(convId);
    return service().request("TIMMsgReportReaded", a, true, true, invalid, callback, userData,
                             [id, convType, message] { return service().reportReadLocked(id, convType, message); });
}

int TIMConvGetConvList(TIMCommCallback callback, void* userData)
{
    return service().request("TIMConvGetConvList", args(), true, true, 0, callback, userData,
                             [] { return service().convListLocked(); });
}

int TIMConvCreate(const char* convId, int convType, TIMCommCallback callback, void* userData)
{
    const std::string id = text(convId);
    // Nothing is parsed here: the journal record and the fault both come straight from the id and
    // the type.
    return service().request("TIMConvCreate", conversationArgs(convId, convType), true, true,
                             conversationCheck(convId, convType), callback, userData,
                             [id, convType] { return service().convCreateLocked(id, convType); });
}

int TIMConvDelete(const char* convId, int convType, TIMCommCallback callback, void* userData)
{
    const std::string id = text(convId);
    return service().request("TIMConvDelete", conversationArgs(convId, convType), true, true,
                             conversationCheck(convId, convType), callback, userData,
                             [id, convType] { return service().convDeleteLocked(id, convType); });
}

void TIMAddRecvNewMsgCallback(TIMRecvNewMsgCallback callback, void* userData)
{
    // The registration is journaled before it is forwarded, also when the function is null.
    journalRegistration("TIMAddRecvNewMsgCallback", callback != nullptr);
    service().addNewMessageCallback(anyFunction(callback), userData);
}

void TIMRemoveRecvNewMsgCallback(TIMRecvNewMsgCallback callback)
{
    journalRegistration("TIMRemoveRecvNewMsgCallback", callback != nullptr);
    // Removal goes by function alone; per ImSDK.h, every entry of that function goes, whatever
    // user data it was added with.
    service().removeNewMessageCallback(anyFunction(callback));
}

void TIMSetKickedOfflineCallback(TIMKickedOfflineCallback callback, void* userData)
{
    journalRegistration("TIMSetKickedOfflineCallback", callback != nullptr);
    // Each Kind holds one registration, so this call replaces the previous one, and a null
    // function clears it.
    service().setCallback(ImService::Kind::KickedOffline, anyFunction(callback), userData);
}

void TIMSetUserSigExpiredCallback(TIMUserSigExpiredCallback callback, void* userData)
{
    journalRegistration("TIMSetUserSigExpiredCallback", callback != nullptr);
    service().setCallback(ImService::Kind::UserSigExpired, anyFunction(callback), userData);
}

void TIMSetNetworkStatusListenerCallback(TIMNetworkStatusListenerCallback callback, void* userData)
{
    journalRegistration("TIMSetNetworkStatusListenerCallback", callback != nullptr);
    service().setCallback(ImService::Kind::NetworkStatus, anyFunction(callback), userData);
}

void TIMSetGroupTipsEventCallback(TIMGroupTipsEventCallback callback, void* userData)
{
    journalRegistration("TIMSetGroupTipsEventCallback", callback != nullptr);
    service().setCallback(ImService::Kind::GroupTips, anyFunction(callback), userData);
}

void TIMSetMsgRevokeCallback(TIMMsgRevokeCallback callback, void* userData)
{
    journalRegistration("TIMSetMsgRevokeCallback", callback != nullptr);
    service().setCallback(ImService::Kind::MsgRevoke, anyFunction(callback), userData);
}

void TIMSetConvEventCallback(TIMConvEventCallback callback, void* userData)
{
    journalRegistration("TIMSetConvEventCallback", callback != nullptr);
    service().setCallback(ImService::Kind::ConvEvent, anyFunction(callback), userData);
}

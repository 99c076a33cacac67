#pragma once

// The IM service's flat C interface: a small in-process message service under the IM SDK's
// names. Texts are UTF-8; JSON texts use the IM SDK's published keys. A comment in a JSON text
// passed in (// or /* */) is read past and dropped: no JSON text the service writes (answers,
// notifications, hub lines) holds a comment.
//
// Requests answer at once: 0 accepted, or a refusal code (below) and no completion. An accepted
// request completes exactly once, later, on the service's delivery thread: never on the caller's
// thread and never before the request returned, also across logout, uninit and reset. The
// completion receives (code, desc, json, userData); desc and json are never null and live only
// for the duration of the call.
//
// Notifications are delivered on the same delivery thread with the user data given at
// registration. No lock of the service is held while a completion or notification runs, so
// either may call any function here. When an unregistration (TIMRemoveRecvNewMsgCallback, a
// TIMSet...Callback with a null function or a replacing function) returns, nothing more reaches
// that registration: a delivery running on another thread is waited for; from inside the very
// delivery it is not waited for. Every function may be called from any thread. The service is
// never destroyed.
//
// The service: one user is logged in at a time (a login as another user replaces the first).
// A group's creator owns it and belongs to it; joins and quits reach the other members as tips
// events (types 1 and 2); the owner's delete sends the other members a conversation-type-3
// report of type 5. A sent message is filled in ("message_seq" per conversation,
// "message_rand", "message_unique_id" below 2^53, "message_server_time" in seconds,
// "message_status" 2, "message_sender" the login), kept in the history, handed to the receiver
// or the other members as a batch, and echoed as the completion's json. The logged-in user's
// conversations change with conversation events 0 (created), 1 (deleted) and 2 (updated). A
// revoked message gets "message_status" 6 everywhere it is kept.
//
// With TARN_IM_HUB naming a folder, processes meet there: a message sent by the login is also
// appended as one JSON line to <hub>/group-<id>.jsonl or <hub>/c2c-<receiver>.jsonl (ids
// percent-encoded but for letters, digits, '-', '_' and '.'; under the file's flock, whole or not
// at all: a write cut short, by a full disk or a file-size limit, is taken back), and so are the
// login's joins and quits of a group and the owner's deletion of it. Each line is an object of one
// member naming its kind: {"message": the sent message}, {"tip": the tip type, 1 or 2, and the
// user}, {"report": the group's dismissal report} or {"creation": the group and its owner}, for a
// group created again over its dismissal. Only the service writes a tip, a report or a creation;
// whatever keys a member's message holds, it stays a message. A line is one line by construction:
// compact, no comment, line breaks inside strings escaped. A line that would still hold a raw line
// break is refused (said on standard error), and so is one that cannot be written: the send, join,
// quit or deletion then completes with 9006 and does nothing, here or elsewhere, as does a creation
// whose file cannot be made or whose creation line cannot be written. Hub files are opened only as
// regular files in the folder (never through a link, never a FIFO): a request whose file is
// anything else completes 9006. A request that writes a line takes its file's lock on the caller's
// thread before anything else, with no lock of the service held, and holds it only while the
// service is its too, until its line is in: while another process holds it, the call returns only
// once it is taken, or after 3 seconds, and then completes 9006. A logged-in service reads its
// groups' files and its own c2c file (from its login or join on, whenever the folder changes and at
// least once a second; every 50 ms where the folder cannot be watched), delivering each line of
// another sender on its own: a message as a batch of one new message, a join or quit as a tips
// event, a report as a new message that also ends the group and the reading of its file (as a
// creation line of the group does); a send or quit of a member in a group whose dismissal or
// creation again it has not read yet completes 10010 and writes nothing. A reader takes no lock,
// taking whole lines only, so it never holds a writer off; it reads a bounded piece at a time, with
// the completions and notifications that came due run between the pieces. Files are read in pieces
// of 64 KiB; a line longer than a message at its bound (64 KiB, ImJson.h) or of more than its 4096
// values is skipped unparsed (and such a line is not written: 9006). Lines of another shape (or
// nesting deeper than 1000 levels, so that their batch stays readable), messages without a sender
// or of another conversation than their file's, and reports of another group than their file's, are
// skipped. A sequence number a line claims above 2^53 - 1 is not taken over; the login's own
// numbers stop at 2^53 - 1. A group whose file exists and holds no dismissal of it can be joined
// from another process; lines written after a dismissal do not bring the group back, only its
// creation again does (which appends a creation line: a file is never started over, so a member of
// the group dismissed hears all of it up to the dismissal and nothing of the group made again). The
// groups the service knows are those of the hub of its login: a login that opens another hub folder
// (another one, or one made anew under the same name), or none after one, knows none of the groups
// from before. A hub folder that does not exist is made 0700 (said on standard error). The login is
// refused (completion 9006, also said on standard error) when the folder cannot be made, or is not
// a real folder (a link or a file), not the user's own, or writable by other users, or when the
// login's own c2c file there is no regular file.
//
// Refusal codes (returned at once, no completion):
//   9001 the service is not initialised (TIMInit was not called, or TIMUninit was)
//   9002 nobody is logged in (every request but TIMLogin and TIMSetConfig)
//   9003 a required text is empty or null: the user id or userSig of a login, the receiver of a
//        one-to-one message, a conversation id, the id of a group to create; or the
//        conversation type is neither 1 nor 2
//   9004 a JSON argument is null, does not parse, or is not a JSON object; or a message to send
//        holds an element only the service makes (group tips, type 5; group reports, type 8) or
//        nests deeper than 998 levels (every text that carries it stays within 1000)
//   any other non-zero code: scripted through tarnImNextReturn (ImControl.h)
//
// Completion codes of the service besides 0 (each with a plain English desc):
//   9005  no such message in the conversation (revoke)
//   9006  the IM hub folder (TARN_IM_HUB) cannot be used (login), or the request's hub line
//         could not be written (send, join, quit, delete; nothing happened): its file is no
//         regular file, another process held its lock for 3 s, or the write failed
//   10007 only the group's owner can delete it
//   10009 the group's owner cannot quit the group
//   10010 no such group, or the user is not a member (the empty group id too)
//   10013 the user is already a member of the group
//   10021 a group with this id already exists
//   10025 a group with this id already exists and the user owns it

#include <stdint.h>

#if defined(__GNUC__)
#define TIM_EXPORT __attribute__((visibility("default")))
#else
#define TIM_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Completion of a request.
typedef void (*TIMCommCallback)(int code, const char* desc, const char* json, void* userData);

// Notifications.
typedef void (*TIMRecvNewMsgCallback)(const char* jsonMessageArray, void* userData);
typedef void (*TIMKickedOfflineCallback)(void* userData);
typedef void (*TIMUserSigExpiredCallback)(void* userData);
typedef void (*TIMNetworkStatusListenerCallback)(int status, int code, const char* desc, void* userData);
typedef void (*TIMGroupTipsEventCallback)(const char* jsonTips, void* userData);
typedef void (*TIMMsgRevokeCallback)(const char* jsonLocatorArray, void* userData);
typedef void (*TIMConvEventCallback)(int event, const char* jsonConvArray, void* userData);

// Set-up. TIMInit returns 0 (also when called again) or a refusal code; TIMUninit returns 0 or
// 9001 and ends the login. TIMSetConfig may be called before TIMInit; its optional callback
// completes like a request's. TIMGetSDKVersion returns a static text.
TIM_EXPORT int TIMInit(uint64_t sdkAppId, const char* jsonSdkConfig);
TIM_EXPORT int TIMUninit(void);
TIM_EXPORT int TIMSetConfig(const char* jsonConfig, TIMCommCallback callback, void* userData);
TIM_EXPORT const char* TIMGetSDKVersion(void);

// Login and logout.
TIM_EXPORT int TIMLogin(const char* userId, const char* userSig, TIMCommCallback callback, void* userData);
TIM_EXPORT int TIMLogout(TIMCommCallback callback, void* userData);

// Groups.
TIM_EXPORT int TIMGroupCreate(const char* jsonGroupCreateParam, TIMCommCallback callback, void* userData);
TIM_EXPORT int TIMGroupDelete(const char* groupId, TIMCommCallback callback, void* userData);
TIM_EXPORT int TIMGroupJoin(const char* groupId, const char* helloMessage, TIMCommCallback callback, void* userData);
TIM_EXPORT int TIMGroupQuit(const char* groupId, TIMCommCallback callback, void* userData);
TIM_EXPORT int TIMGroupGetMemberInfoList(const char* jsonParam, TIMCommCallback callback, void* userData);
TIM_EXPORT int TIMGroupModifyMemberInfo(const char* jsonParam, TIMCommCallback callback, void* userData);

// Messages. convType: 1 one-to-one, 2 group.
TIM_EXPORT int TIMMsgSendNewMsg(const char* convId, int convType, const char* jsonMessage,
                                TIMCommCallback callback, void* userData);
TIM_EXPORT int TIMMsgGetMsgList(const char* convId, int convType, const char* jsonGetMsgParam,
                                TIMCommCallback callback, void* userData);
TIM_EXPORT int TIMMsgRevoke(const char* convId, int convType, const char* jsonMessage,
                            TIMCommCallback callback, void* userData);
TIM_EXPORT int TIMMsgReportReaded(const char* convId, int convType, const char* jsonMessage,
                                  TIMCommCallback callback, void* userData);

// Conversations.
TIM_EXPORT int TIMConvGetConvList(TIMCommCallback callback, void* userData);
TIM_EXPORT int TIMConvCreate(const char* convId, int convType, TIMCommCallback callback, void* userData);
TIM_EXPORT int TIMConvDelete(const char* convId, int convType, TIMCommCallback callback, void* userData);

// Notification registrations. A (function, user data) pair added again stays one entry;
// TIMRemoveRecvNewMsgCallback removes every entry of the function. Each TIMSet...Callback keeps
// one registration, replaced by the next call; a null function unregisters.
TIM_EXPORT void TIMAddRecvNewMsgCallback(TIMRecvNewMsgCallback callback, void* userData);
TIM_EXPORT void TIMRemoveRecvNewMsgCallback(TIMRecvNewMsgCallback callback);
TIM_EXPORT void TIMSetKickedOfflineCallback(TIMKickedOfflineCallback callback, void* userData);
TIM_EXPORT void TIMSetUserSigExpiredCallback(TIMUserSigExpiredCallback callback, void* userData);
TIM_EXPORT void TIMSetNetworkStatusListenerCallback(TIMNetworkStatusListenerCallback callback, void* userData);
TIM_EXPORT void TIMSetGroupTipsEventCallback(TIMGroupTipsEventCallback callback, void* userData);
TIM_EXPORT void TIMSetMsgRevokeCallback(TIMMsgRevokeCallback callback, void* userData);
TIM_EXPORT void TIMSetConvEventCallback(TIMConvEventCallback callback, void* userData);

#ifdef __cplusplus
}
#endif

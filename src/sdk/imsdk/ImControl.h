#pragma once

// Test and demo control of the IM service (ImSDK.h): scripted answers, injected notifications
// and in-process peers. Not part of the IM SDK's interface. Any function from any thread; texts
// may be null where they are optional.

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define TARN_IM_CONTROL_EXPORT __attribute__((visibility("default")))
#else
#define TARN_IM_CONTROL_EXPORT
#endif

// The next call of the named TIM function (e.g. "TIMLogin") returns code at once, whatever the
// state; a non-zero code means no completion. Calls queue up per function; code 0 scripts nothing.
TARN_IM_CONTROL_EXPORT void tarnImNextReturn(const char* fn, int code);

// The next accepted call of the named request completes after delayMs with exactly
// (code, desc, json) instead of the service's answer; the service itself then does nothing for
// that call. Null texts are "". Calls queue up per function.
TARN_IM_CONTROL_EXPORT void tarnImNextResult(const char* fn, int code, const char* desc, const char* json,
                                             int delayMs);

// Delivers a notification to the current registration(s) on the delivery thread:
//   "newMessages"   json: message array              "kickedOffline", "userSigExpired": no data
//   "networkStatus" number: status, json: desc (code 0)
//   "groupTips"     json: tip object                 "msgRevoke" json: locator array
//   "convEvent"     number: event, json: conversation array
// Returns 0, or -1 for an unknown kind.
TARN_IM_CONTROL_EXPORT int tarnImInject(const char* kind, int number, const char* json);

// In-process peers: other users of the same service. They need no login. Each returns the code
// the same request of the logged-in user would complete with (0, 10009, 10010, 10013, or 9003
// for an empty user id, 9004 for a message that is not a JSON object, is past the message bound
// (ImJson.h), nests too deep or holds a tip or report element). A peer's join or quit reaches the other members as a tips event; its message
// reaches the receiver or the other members as a new message. It is not written to the hub.
TARN_IM_CONTROL_EXPORT int tarnImPeerJoin(const char* user, const char* groupId);
TARN_IM_CONTROL_EXPORT int tarnImPeerQuit(const char* user, const char* groupId);
TARN_IM_CONTROL_EXPORT int tarnImPeerSend(const char* user, const char* convId, int convType, const char* json);

// The messages the peer received since the last call, as a JSON array text (malloc'd; release
// with tarnImFree): the newest of them, as many as a conversation's history keeps (ImHistory.h).
TARN_IM_CONTROL_EXPORT char* tarnImPeerInbox(const char* user);
TARN_IM_CONTROL_EXPORT void tarnImFree(void* text);

// Waits until no completion or notification is queued or running: 0; -1 after timeoutMs, or at
// once when called on the delivery thread. Lines already in the hub's files are read first
// (unless tarnImHubReadOnlyOnWake is on).
TARN_IM_CONTROL_EXPORT int tarnImDrain(int timeoutMs);

// On (non-zero): the hub's files are read only when their folder's watch reports a change: not
// now and then, and not by tarnImDrain (a read that read only part of a long file goes on once what
// it made due has run). For tests of the watch; tarnImReset turns
// it off.
TARN_IM_CONTROL_EXPORT void tarnImHubReadOnlyOnWake(int on);

// Back to the initial state: not initialised, nobody logged in, no groups, users or
// registrations, nothing scripted. Requests already accepted still complete once.
TARN_IM_CONTROL_EXPORT void tarnImReset(void);

#ifdef __cplusplus
}
#endif

#pragma once

// Test control of the liteav stand-in: scripts the next room entry and the device lists, injects
// events, waits for deliveries and resets. Callable from any thread. None of these calls is
// journalled; the events they cause are, as any other delivery.

#ifdef __cplusplus
extern "C" {
#endif

#define TARN_TRTC_CONTROL_API __attribute__((visibility("default")))

// How the next accepted enterRoom is answered, after delayMs (0 still answers later, on the
// delivery thread): outcome 0 enters (onEnterRoom with the elapsed milliseconds, at least 1);
// 1 fails (onError(code, message) then onEnterRoom(code); a code of 0 or more becomes
// ERR_ROOM_ENTER_FAIL); 2 answers nothing. Without a script an entry succeeds after a short
// delay. Returns 0, or -1 for an unknown outcome or a negative delay.
TARN_TRTC_CONTROL_API int tarnTrtcNextEnterRoom(int outcome, int code, int delayMs);

// Delivers one event to every callback object, later, on the delivery thread. callback is the
// name of an ITRTCCloudCallback operation ("onUserVideoAvailable"); json is an object whose
// members are named as its parameters ({"userId":"u1","available":true}; onError takes "code",
// "message"; onEnterRoom "result"; onRecvSEIMsg and onRecvCustomCmdMsg take their bytes as the
// text "message"). A missing or mistyped member is 0, false or "". Returns 0, or -1 for an
// unknown name or a json that is not an object.
TARN_TRTC_CONTROL_API int tarnTrtcInject(const char* callback, const char* json);

// Scripts the devices of one kind (0 microphones, 1 speakers, 2 cameras) as a JSON array of
// {"id": ..., "name": ...}; elements without a text "id" are skipped, a missing name is "".
// TARN_TRTC_DEVICES, read once at the first use, scripts all kinds at once as an object
// {"mic": [...], "speaker": [...], "camera": [...]} (a kind left out has no devices). Unscripted
// kinds come from Qt Multimedia. Returns 0, or -1 for an unknown kind or a json that is not an
// array.
TARN_TRTC_CONTROL_API int tarnTrtcSetDevices(int kind, const char* json);

// Scripts the screens and windows getScreenCaptureSources lists, as a JSON array of
// {"type": 0 window | 1 screen, "id": handle, "name": ...}; a missing member is 0 or "". None
// are listed unless scripted. Returns 0, or -1 for a json that is not an array.
TARN_TRTC_CONTROL_API int tarnTrtcSetScreenSources(const char* json);

// Waits up to ms milliseconds until nothing is queued or being delivered. Returns 0 when idle,
// -1 on time-out or when called on the delivery thread (it would wait for itself).
TARN_TRTC_CONTROL_API int tarnTrtcDrain(int ms);

// Back to the start: queued events dropped (a running delivery is waited out, unless called on
// the delivery thread), out of the room, no entry script, devices and current devices as at the
// first use, no screen sources, no music playing. Registered callback objects and music observers
// stay registered.
TARN_TRTC_CONTROL_API void tarnTrtcReset(void);

#ifdef __cplusplus
}
#endif

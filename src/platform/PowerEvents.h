#pragma once

#include <cstdint>
#include <vector>

// Sleep, wake, session lock and screen-saver events of this desktop, handed to the application's
// native event filters as the Windows messages the Windows build receives for them
// (WM_POWERBROADCAST, WM_WTSSESSION_CHANGE, WM_SYSCOMMAND), under the event type
// "windows_generic_MSG". The sources are the login manager (system bus: PrepareForSleep; the own
// session's Lock and Unlock) and the screen saver (session bus: ActiveChanged).
//
// Guarantees: no call waits for a D-Bus reply (every request is asynchronous; only the first
// use of a bus waits for Qt's local connection handshake); a signal is only taken from the
// current owner of the service's well-known name, so other bus clients cannot fake one; a
// missing bus or service means no events, without any error. Does not: hold back the sleep
// until the filters have run (no inhibitor lock is taken); report the end of the screen saver
// (Windows has no message for it).
// Threads: GUI thread only, with a QCoreApplication in existence.
namespace platform {

constexpr unsigned WmPowerBroadcast = 0x218;
constexpr std::uintptr_t PbtApmSuspend = 4;
constexpr std::uintptr_t PbtApmResumeSuspend = 7;
constexpr std::uintptr_t PbtApmResumeAutomatic = 18;

constexpr unsigned WmWtsSessionChange = 0x2B1;
constexpr std::uintptr_t WtsSessionLock = 7;
constexpr std::uintptr_t WtsSessionUnlock = 8;

constexpr unsigned WmSysCommand = 0x112;
constexpr std::uintptr_t ScClose = 0xF060;
constexpr std::uintptr_t ScScreenSave = 0xF140;

// The event type under which the messages reach native event filters.
constexpr const char NativeMessageEventType[] = "windows_generic_MSG";

// The leading members of a Windows MSG, which is what a filter's message pointer points to.
struct NativeMessage {
    void* hwnd = nullptr;
    unsigned message = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
};

enum class PowerEvent { Suspend, Resume, SessionLock, SessionUnlock, ScreenSaverStart, ScreenSaverStop };

// The messages Windows sends for the event, in its order; empty for ScreenSaverStop.
std::vector<NativeMessage> messagesFor(PowerEvent event);

// Hands the event's messages, one after the other, to the native event filters of the calling
// thread's event dispatcher. False when the thread has no dispatcher.
bool deliverPowerEvent(PowerEvent event);

// Subscribes to the desktop's signals and delivers them as above while the application object
// lives. Further calls do nothing. False when no QCoreApplication exists.
bool watchPowerEvents();

// Which sources deliver now: each becomes true once the owner of its service is known and, for
// the session lock, once the own session's object has been found.
struct PowerEventSources {
    bool sleep = false;
    bool sessionLock = false;
    bool screenSaver = false;
};
PowerEventSources watchedPowerEventSources();

} // namespace platform

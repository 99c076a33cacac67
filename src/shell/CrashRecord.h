#pragma once

#include <string>

// The shell's side of a crash: starting the crash service for the home mode and the callback that
// leaves the crash record (CrashInfo) in the app's cache database, custom data "Crash" /
// "CrashInfo", where the app's pages find it at the next start.
//
// Guarantees: the record replaces an earlier one; a record that cannot be written is logged and
// the callback goes on. The crash service's time limit covers the whole callback, so a lock held
// by the crashed thread or an unanswered notice cannot turn a crash into a hang. The notice
// ("程序退出") is a modal box only on the GUI thread of an interactive run; on any other thread it
// is skipped (widgets belong to the GUI thread), and under TARN_NONINTERACTIVE=1 it is only logged.
// Does not: remove the crash service (it stays installed until the process ends).
// Threads: initCrashService and releaseCrashService on the GUI thread during start-up and
// shut-down; onCrash runs on the thread that crashed, called by the crash service.

struct CrashInfo {
    std::string clientName;
    std::string clientVersion;
    std::string resourceVersion;
    std::string crashTime; // local "yyyy-MM-dd hh:mm:ss zzz"
    std::string customInfo;
};

// Starts the crash service: dumps named by the shell version, in the app's dump folder, onCrash
// as the callback. Call it once the data root exists.
void initCrashService();

// The crash callback: marks the process as crashed, stores the record, shows the notice, shuts
// logging down.
void onCrash();

// True once the crash callback has started: from then on the bridge and every page module answer
// their refusal values and start nothing, so a crashed process serves no page while its notice
// shows. Any thread (an atomic, safe inside a signal handler).
bool crashCallbackStarted();
// Sets or (in tests) clears the mark.
void setCrashCallbackStarted(bool started);

// The record as it would be written now (reads "Crash" / "CustomInfo" from the cache database).
CrashInfo currentCrashInfo();

// The record's styled JSON text.
std::string crashInfoText(const CrashInfo& info);

// Writes the record as custom data "Crash" / "CrashInfo"; false (logged) when it could not.
bool storeCrashInfo(const CrashInfo& info);

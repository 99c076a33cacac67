#pragma once

#include <string>

// Process-wide handling of fatal faults (invalid memory access, bus error, illegal instruction,
// arithmetic fault, abort), standing in for the Windows unhandled-exception filter.
//
// On a fault the faulting thread writes a text dump (signal, fault address, thread id, call
// stack, memory map) to "<folder><YYYYMMDDhhmmss>_<name>.dmp", replacing a file of that name,
// with async-signal-safe calls only; then it calls the handler, then the process ends, killed
// by the fault's signal, without a core file. It never returns to the faulting code.
//
// Guarantees: one fault is handled at a time; a second fault (inside the handler or on another
// thread) ends the process at once by its own signal; the whole handling is bounded by the time
// limit, after which SIGALRM ends the process. Not guaranteed: a stack overflow is reported
// only on threads that have an alternate stack (the installing thread and those that called
// prepareCrashStackForThisThread); the handler itself runs in signal context, where locks held
// by the faulting thread may still be held.
//
// installCrashSignals may be called again (the latest values win); call it from one thread at a
// time. prepareCrashStackForThisThread and setCrashTimeLimit may be called from any thread.
namespace platform {

struct CrashReport {
    int signalNumber = 0;
    const char* signalName = "";
    long threadId = 0;
    const char* dumpPath = ""; // static storage, valid until the process ends
    bool dumpWritten = false;  // the file was created and every part of the dump written
};

// Runs on the faulting thread after the dump is closed; the process ends when it returns.
using CrashHandler = void (*)(const CrashReport& report);

struct CrashInstallResult {
    bool handlersInstalled = false;
    bool alternateStack = false; // the calling thread can report its own stack overflow
};

// `folder` ends with a path separator; the dump name is appended to it unchanged.
CrashInstallResult installCrashSignals(const std::string& folder, const std::string& namePart,
                                       CrashHandler handler);

// Gives the calling thread an alternate signal stack (freed when the thread ends); true when it
// has one afterwards.
bool prepareCrashStackForThisThread();

// Seconds from the fault to the forced end of the process; 0 means no limit.
void setCrashTimeLimit(unsigned seconds);

} // namespace platform

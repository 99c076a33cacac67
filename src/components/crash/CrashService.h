#pragma once

#include "platform/CrashSignals.h"

#include <functional>
#include <string>

// The process's crash service. Once installed, a fatal fault on any thread writes a dump named
// "<YYYYMMDDhhmmss>_<name part>.dmp" (local time) into the dump folder, logs "App发生崩溃" and
// "崩溃信息已记录到dmp中", calls the crash callback on the faulting thread and waits for it, then
// ends the process as killed by the fault's signal, without a core file. There is no uninstall.
//
// The dump is on disk before anything that may take a lock (logging, the callback) runs. If the
// faulting thread held a lock that logging or the callback needs, or the callback does not
// return, the time limit ends the process; a fault inside the callback or on another thread
// while a crash is handled ends it at once. A stack overflow is reported on the thread that
// called init and on threads that called prepareCurrentThread.
//
// init may be called again (the latest values win); call it from one thread (start-up). The
// other functions may be called from any thread.
class CrashService {
public:
    using Callback = std::function<void()>;

    static constexpr unsigned DefaultTimeLimitSeconds = 10;

    // `dumpFolder` is a native 8-bit path ending with a separator; `callback` may be empty.
    static void init(std::string namePart, std::string dumpFolder, Callback callback);

    // Seconds from the fault to the forced end of the process; 0 means no limit.
    static void setTimeLimitSeconds(unsigned seconds);

    // Lets a stack overflow on the calling thread be reported too; true when it will be.
    static bool prepareCurrentThread();

    // The dump of the crash being handled, for the callback; "" and false at any other time.
    static const char* crashDumpPath();
    static bool crashDumpWritten();

    // Called by the platform layer on the faulting thread, once the dump is closed.
    static void unhandledExceptionFilter(const platform::CrashReport& report);
};

#pragma once

#include <functional>

// Requests from outside to end the program (SIGTERM, SIGINT and SIGHUP here), handed to the
// event loop of the thread that watches them, so that the program ends the way it chooses (its
// log written out, its locks released) instead of being cut off where it stands.
//
// Guarantees: the signal handler only writes the signal's number into a pipe; the function runs
// later on the watching thread, from its event loop (a nested one too, such as a modal dialog's),
// once for each signal taken. Until that function has returned, a second signal of the same kind
// takes the system's default action (the process ends at once), so a program whose event loop
// hangs can still be stopped. When the application object goes, the default actions are back.
// A signal that was ignored when the watch began (nohup, a background job) stays ignored.
// Does not: watch before the call, or anywhere without an event loop.
// Threads: the GUI thread, with a QCoreApplication in existence.
namespace platform {

using StopSignalFunction = std::function<void(int signalNumber)>;

// Installs the handlers on the first call; later calls replace the function. False when no
// QCoreApplication exists or the pipe cannot be made.
bool watchStopSignals(StopSignalFunction function);

// "SIGTERM", "SIGINT", "SIGHUP"; "" for other numbers.
const char* stopSignalName(int signalNumber);

} // namespace platform

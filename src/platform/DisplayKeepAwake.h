#pragma once

#include <functional>
#include <string>

// Keeps the display on while the program runs, standing in for SetThreadExecutionState with
// ES_CONTINUOUS | ES_DISPLAY_REQUIRED: one screen-saver inhibition on the session bus
// (org.freedesktop.ScreenSaver.Inhibit), whose cookie is kept for the life of the process; the
// service lifts it when the process ends.
//
// Guarantees: never waits for a D-Bus reply (the request is asynchronous, bounded by a time-out;
// only the first use of the session bus waits for Qt's local connection handshake); reports
// its outcome exactly once; a call after a success takes no second inhibition (calls made while
// the first answer is outstanding each ask for their own).
// Does not: log (the caller decides what a failure is worth); retry when the service appears later.
// Threads: GUI thread only; a QCoreApplication must exist for the reply to arrive.
namespace platform {

// ok: the inhibition is held. detail: the cookie, or why there is none (no session bus, no
// screen-saver service, an error reply). Called on the calling thread, at once when there is no
// bus or the inhibition is already held, else when the reply arrives.
using KeepAwakeDone = std::function<void(bool ok, const std::string& detail)>;

void keepDisplayAwake(const std::string& applicationName, const std::string& reason, KeepAwakeDone done);

// True while an inhibition is held.
bool displayKeptAwake();

} // namespace platform

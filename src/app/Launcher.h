#pragma once

#include <QString>
#include <QStringList>

// The launcher watchdog: starts the client as a child and, while starts keep ending before
// the client ever finished loading a page ([Config] LaunchDetectFlag in TarnConfig.ini is not
// "1"), lowers the render mode one step and starts it again; four starts at most.
//
// Guarantees: the child outlives the launcher (its process object is never destroyed); it
// writes to the launcher's own standard output and error and reads from the null device, so
// the end of the launcher cannot break its output. TarnConfig.ini is read afresh after every
// start. Nothing here logs or reports.
// Does not: look at the child's exit code, or end a child that keeps running.
// Threads: main thread; blocks in the waits. A QCoreApplication must exist.

// Lowers [Config] RenderMode in TarnConfig.ini one step: DX or empty to OpenGL when
// OpenGlVersion has a major number of at least 2 and a minor number of at least 6, else to
// CPU (with HardwareAcc "0"); OpenGL to CPU (with HardwareAcc "0"); any other value unchanged.
// An OpenGlVersion without a dot or with a part that is not a number counts as too old.
void downgradeRenderMode();

// Starts `program` with `arguments` and waits up to `startWaitMs` for it to start and up to
// `finishWaitMs` for it to end; a start that ended without the flag is followed by a downgrade
// and a new start, at most three times.
void runLauncher(const QString& program, const QStringList& arguments, int startWaitMs, int finishWaitMs);

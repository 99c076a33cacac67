#pragma once

// The console's output code page, standing in for SetConsoleOutputCP. A Linux terminal takes
// the bytes it is given, which are UTF-8 here, so there is nothing to switch: the call only
// reports whether the code page is the one this system's console shows.
// Reentrant; any thread.
namespace platform {

bool setConsoleOutputCodePage(unsigned codePage);

// Makes a write to a pipe whose reader has gone fail with an error instead of ending the
// process (SIGPIPE ignored), so a process whose output outlives its reader keeps running. The
// setting passes on to the children the process starts.
void ignoreBrokenPipes();

} // namespace platform

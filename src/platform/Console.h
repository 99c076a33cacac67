#pragma once

// The console's output code page, standing in for SetConsoleOutputCP. A Linux terminal takes
// the bytes it is given, which are UTF-8 here, so there is nothing to switch: the call only
// reports whether the code page is the one this system's console shows.
// Reentrant; any thread.
namespace platform {

bool setConsoleOutputCodePage(unsigned codePage);

// Makes a write to a pipe whose reader has gone (EPIPE), or past the file-size limit
// (RLIMIT_FSIZE, `ulimit -f`: a short write, then EFBIG), fail with an error instead of ending the
// process (SIGPIPE and SIGXFSZ ignored): a process whose output outlives its reader keeps running,
// and a file write cut short is handled as on a full disk. The setting passes on to the children
// the process starts. Call it first thing in main, before any thread starts.
void ignoreWriteSignals();

} // namespace platform

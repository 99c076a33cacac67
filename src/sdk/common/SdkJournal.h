#pragma once

#include <chrono>
#include <json/value.h>

// The SDK stand-ins' journal: with TARN_SDK_JOURNAL naming a file, every call, completion and
// callback is appended to it as one JSON line of values only (a comment a value carries is never
// written), whole or not at all under the file's lock (WholeLines.h), so lines of several
// threads and processes never interleave and none is left in part. The journal is written only
// as a regular file of one name (not through a link, not a FIFO, not a hard link); such a line is
// left out. Secrets go in as secret() markers, never in the clear.
//
// Order and waits: the lines of a process go in in the order they were queued, by one writer
// thread of the journal's own, which alone waits for the file's lock and holds no other lock
// meanwhile. A caller waits for its own line on nothing but the journal: the line is in the file
// when the call returns unless another process still holds the file's lock kCallerWait after the
// line was queued. Then the call goes on, and the line goes in, in its order, once the lock is let
// go, or is left out when that is more than WholeLines::kLockWait after it was queued. A line still
// queued when the process ends is lost: an exit never waits for the writer.
//
// Forks: a forked child journals as any process, through a writer thread of its own made on its
// first line; it never waits for its parent's writer (a thread it does not have), takes none of
// the parent's queued lines, and keeps none of the parent's descriptors of the journal (so never
// its lock). A child made by a bare clone system call is not covered.
// Any function from any thread.
namespace SdkJournal {

// How long call(), callback() and flush() wait at most, from the line's queueing, for their lines
// while another process holds the journal's lock.
constexpr std::chrono::milliseconds kCallerWait{250};

// TARN_SDK_JOURNAL is set and not empty.
bool enabled();

// {"t":ms since 1970,"lib":lib,"fn":fn,"args":args,"ret":ret}; waits for the line.
// Not under a lock of the caller's: use queueCall() there.
void call(const char* lib, const char* fn, const Json::Value& args, const Json::Value& ret);

// As call(), but only queued, never waited for: for use under a lock that orders the line before
// others (a call's before its completion's). The caller calls flush() once it has left the lock,
// before it returns.
void queueCall(const char* lib, const char* fn, const Json::Value& args, const Json::Value& ret);

// Waits for every line the calling thread queued (while another process holds the journal, until
// kCallerWait after the last of them was queued at most).
void flush();

// Calls flush() when it goes: made before a lock is taken, it flushes once the lock is left.
struct FlushOnExit {
    FlushOnExit() = default;
    FlushOnExit(const FlushOnExit&) = delete;
    FlushOnExit& operator=(const FlushOnExit&) = delete;
    ~FlushOnExit() { flush(); }
};

// {"t":ms since 1970,"lib":lib,"cb":name,"args":args}; waits for the line.
void callback(const char* lib, const char* name, const Json::Value& args);

// A marker that tells the text's length, never the text: {"secret":true,"length":n}.
Json::Value secret(const char* text);

} // namespace SdkJournal

#pragma once

#include <json/value.h>

// The SDK stand-ins' journal: with TARN_SDK_JOURNAL naming a file, every call, completion and
// callback is appended to it as one JSON line of values only (a comment a value carries is never
// written), whole or not at all under the file's lock (WholeLines.h), so lines of several
// threads and processes never interleave and none is left in part. The journal is written only
// as a regular file (not through a link, not a FIFO); a line whose lock another holds for longer
// than WholeLines::kLockWait is left out. Secrets go in as secret() markers, never in the clear.
// Any function from any thread; nothing is buffered.
namespace SdkJournal {

// TARN_SDK_JOURNAL is set and not empty.
bool enabled();

// {"t":ms since 1970,"lib":lib,"fn":fn,"args":args,"ret":ret}
void call(const char* lib, const char* fn, const Json::Value& args, const Json::Value& ret);

// {"t":ms since 1970,"lib":lib,"cb":name,"args":args}
void callback(const char* lib, const char* name, const Json::Value& args);

// A marker that tells the text's length, never the text: {"secret":true,"length":n}.
Json::Value secret(const char* text);

} // namespace SdkJournal

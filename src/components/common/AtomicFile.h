#pragma once

#include <string>

// Replaces a file the program depends on in one step: the new content goes to a temporary file
// beside it ("<name>.<pid>-<n>.tmp"), is flushed to disk, and is renamed over the final name.
//
// Guarantees: the final name holds the old content or the new one whole, also when the process
// is killed or the disk fills up meanwhile; on failure no temporary of this call is left and
// the reason is returned. Temporaries of the same file left by processes that no longer run
// (killed writers) are removed by the next write; a running writer's temporary is never touched.
// The new file gets the old one's permissions, or 0666 less the umask for a new file. A symbolic
// link at the path stays: the file it leads to is the one replaced.
// Does not: lock against other writers (the last rename wins), fsync the folder, or log.
// Reentrant; any thread (names differ by process id and a per-process counter).
namespace AtomicFile {

// `path` is a native 8-bit path. False with `error` (may be null) saying what failed and why.
bool replace(const std::string& path, const std::string& content, std::string* error);

} // namespace AtomicFile

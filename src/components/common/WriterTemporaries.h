#pragma once

#include <string>
#include <vector>

// Temporaries that writers put beside a file as "<name>.<pid>-<n><suffix>" and rename over it
// when done. A writer killed in between leaves its temporary, which nobody renames or removes.
//
// Guarantees: only names of exactly that form are touched (pid: one to nine digits, n: digits),
// and only when the process with that id is known to be gone; a running writer's temporary, the
// own process's included, stays. Does not: log, look into sub-folders, or guard against a process
// id reused by a new process (its writer's temporary then stays until the next call after it).
// Reentrant; any thread.
namespace WriterTemporaries {

// Removes the temporaries of `path` (a native 8-bit path) with `suffix` whose process has
// ended. Returns the paths it removed.
std::vector<std::string> removeDead(const std::string& path, const std::string& suffix);

} // namespace WriterTemporaries

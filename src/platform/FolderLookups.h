#pragma once

// A folder held open only to look names up in it (fstatat, readlinkat, openat relative to it):
// a walk from an open folder costs one step per name, where a lookup by path walks every folder
// before it again. Holding it needs the right to search the folder, as a lookup by path does,
// not to read it. Reentrant; any thread.
namespace platform {

// A descriptor of the folder `name` names from the open folder `folder` (which an absolute name
// ignores), never through a link as its last part; close it. -1 with errno set otherwise.
int openFolderForLookups(int folder, const char* name);

} // namespace platform

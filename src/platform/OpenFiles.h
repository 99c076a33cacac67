#pragma once

#include <string>

// Where an open file or folder lies now, as the kernel names it: a check made on a path says
// nothing of the file a later open of that path gets (a link or a folder may have been swapped in
// between), so a file someone else named is judged by its descriptor, and a name in a folder
// someone else named is acted on relative to the open folder. Reentrant; any thread.
namespace platform {

// The path of the open file, links resolved, in the native 8-bit encoding; "" when it cannot be
// told, when the file has no name any more (deleted) or when that name no longer leads to it.
// Does not: tell which of several hard links the file was opened by other than the one named.
std::string openFilePath(int descriptor);

// The folder at the path, opened only to stand for it (in openFilePath and the system's "*at"
// calls, e.g. unlinkat), never through a link in the place of its last component; -1 with errno
// otherwise (a link, not a folder, missing). Links among the folders on the way are followed:
// judge where it lies by openFilePath. The caller closes it. Does not: read or list the folder.
int openFolder(const std::string& nativePath);

// The folder `name` names from the open folder `folder` (which an absolute name ignores), opened
// as openFolder opens one. A walk from an open folder costs one step per name, where a lookup by
// path walks every folder before it again; holding one needs the right to search the folder, as
// a lookup by path does, not to read it.
int openFolderAt(int folder, const char* name);

} // namespace platform

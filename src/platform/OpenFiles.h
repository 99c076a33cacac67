#pragma once

#include <string>

// Where an open file lies now, as the kernel names it: a check made on a path says nothing of the
// file a later open of that path gets (a link or a folder may have been swapped in between), so
// a file someone else named is judged by its descriptor. Reentrant; any thread.
namespace platform {

// The path of the open file, links resolved, in the native 8-bit encoding; "" when it cannot be
// told, when the file has no name any more (deleted) or when that name no longer leads to it.
// Does not: tell which of several hard links the file was opened by other than the one named.
std::string openFilePath(int descriptor);

} // namespace platform

#include "FolderLookups.h"

#include <fcntl.h>

namespace platform {

int openFolderForLookups(int folder, const char* name)
{
    return ::openat(folder, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace platform

#include "OpenFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

namespace platform {

std::string openFilePath(int descriptor)
{
    struct stat opened {};
    if (descriptor < 0 || fstat(descriptor, &opened) != 0)
        return std::string();
    const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    char buffer[PATH_MAX + 1];
    const ssize_t length = readlink(link.c_str(), buffer, PATH_MAX);
    if (length <= 0 || length >= PATH_MAX || buffer[0] != '/')
        return std::string();
    const std::string path(buffer, static_cast<size_t>(length));
    // A deleted file reads as "<path> (deleted)", and the name may have been reused since: the
    // answer holds only while the name leads to this very file, itself not a link.
    struct stat named {};
    if (lstat(path.c_str(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
        return std::string();
    return path;
}

int openFolder(const std::string& nativePath)
{
    return openFolderAt(AT_FDCWD, nativePath.c_str());
}

int openFolderAt(int folder, const char* name)
{
    // O_PATH: a folder the user may search but not list still opens, and nothing of it is read.
    return ::openat(folder, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace platform

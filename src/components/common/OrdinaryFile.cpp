/*
 * Opens a path read-only, then checks on the descriptor itself that it is a regular file outside
 * the kernel's file systems, before handing it back with its size.
 */
#include "common/OrdinaryFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/FileSystems.h"

int openOrdinaryFile(const std::string& nativePath, int64_t& size, std::string& reason, LastLink lastLink)
{
    // O_NONBLOCK stops a named pipe without a writer from holding the open. It is cleared once the
    // file is known to be regular.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (lastLink == LastLink::Refused ? O_NOFOLLOW : 0);
    const int descriptor = ::open(nativePath.c_str(), flags);
    if (descriptor < 0) {
        reason = lastLink == LastLink::Refused && errno == ELOOP ? ReasonLink : std::strerror(errno);
        return -1;
    }
    struct stat info {};
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        reason = ReasonNotRegular;
        ::close(descriptor);
        return -1;
    }
    if (platform::isOnKernelFileSystem(descriptor)) {
        reason = ReasonKernelFileSystem;
        ::close(descriptor);
        return -1;
    }
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    size = static_cast<int64_t>(info.st_size);
    return descriptor;
}

#include "WholeLines.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Whether a regular file of `size` bytes ends inside a line.
bool endsTorn(int fd, off_t size)
{
    char last = '\n';
    return size > 0 && ::pread(fd, &last, 1, size - 1) == 1 && last != '\n';
}

int lockExclusive(int fd)
{
    int result;
    do
        result = ::flock(fd, LOCK_EX);
    while (result != 0 && errno == EINTR);
    return result;
}

} // namespace

namespace WholeLines {

bool append(const char* path, const std::string& line)
{
    // Read and write: the torn-end check reads the file's last byte.
    const int fd = ::open(path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool whole = false;
    struct stat info {};
    if (lockExclusive(fd) == 0 && ::fstat(fd, &info) == 0) {
        const bool regular = S_ISREG(info.st_mode);
        whole = writeAll(fd, regular && endsTorn(fd, info.st_size) ? "\n" + line : line);
        if (!whole && regular) {
            int cut;
            do
                cut = ::ftruncate(fd, info.st_size);
            while (cut != 0 && errno == EINTR);
        }
    }
    // Closing the descriptor drops the lock too.
    ::close(fd);
    return whole;
}

} // namespace WholeLines

#include "WholeLines.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kPiece = size_t(64) << 10;
// Between tries for a lock another holds: short, since holds last as long as one write, and flock
// keeps no queue: a writer that slept long would find the lock taken again by one that did not.
constexpr std::chrono::microseconds kLongestPause{1000};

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

// Whether a file of `size` bytes ends inside a line.
bool endsTorn(int fd, off_t size)
{
    if (size <= 0)
        return false;
    char last = '\n';
    ssize_t n;
    do
        n = ::pread(fd, &last, 1, size - 1);
    while (n < 0 && errno == EINTR);
    return n == 1 && last != '\n';
}

// Waits for a rename or removal in the folder of `name` that is under way: the kernel counts a
// name off before it takes the name away, so a count may see a name that is about to go. Renaming
// the name to itself takes the folder's lock as any rename does, and changes nothing (no event).
void settleNames(int folder, const char* name)
{
    int result;
    do
        result = ::renameat(folder, name, folder, name);
    while (result != 0 && errno == EINTR);
}

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Whether `name`, which fd was opened by, still stands: the kernel shows a name renamed over or
// removed with " (deleted)" after it, and once gone a name never comes back to the open file. A
// name that itself ends so stands while the path ends in it, " (deleted)" not added again.
bool openedNameStands(int fd, const char* name)
{
    static const std::string kDeleted = " (deleted)";
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    char path[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), path, sizeof path);
    // Cut short by the buffer: what it ends in is not known.
    if (n <= 0 || size_t(n) >= sizeof path)
        return false;
    const std::string shown(path, size_t(n));
    const char* const slash = std::strrchr(name, '/');
    const std::string last = slash ? slash + 1 : name;
    return !endsWith(shown, kDeleted) || (endsWith(last, kDeleted) && endsWith(shown, "/" + last));
}

} // namespace

namespace WholeLines {

int openRegular(int folder, const char* name, int flags, mode_t mode)
{
    // Not blocking: a FIFO in the file's place would otherwise hold the open until a peer came.
    int fd;
    do
        fd = ::openat(folder, name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat info {};
    // A second name is a hard link: the file lives elsewhere too, and writes would reach it there.
    // Counted after the open, one name may be an outside file's second name that was renamed over
    // meanwhile: the count is then one, outside. So the name the file was opened by must still
    // stand once the count is taken, and the folder's entry still name the file alone.
    struct stat named {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 ||
        (settleNames(folder, name), !openedNameStands(fd, name)) ||
        ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != info.st_dev ||
        named.st_ino != info.st_ino || named.st_nlink != 1) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool lock(int fd, int operation, std::chrono::milliseconds wait)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + wait;
    std::chrono::microseconds pause{100};
    for (;;) {
        if (::flock(fd, operation | LOCK_NB) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return false;
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return false;
        // sleep_for sleeps on when a signal comes; the deadline alone ends the wait.
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, kLongestPause);
    }
}

bool appendLocked(int fd, const std::string& line)
{
    // The length under the lock: a torn end left while waiting is mended, and a take-back cuts
    // nothing of another writer's.
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return false;
    const bool whole = writeAll(fd, endsTorn(fd, info.st_size) ? "\n" + line : line);
    if (!whole) {
        int cut;
        do
            cut = ::ftruncate(fd, info.st_size);
        while (cut != 0 && errno == EINTR);
    }
    return whole;
}

bool append(const char* path, const std::string& line)
{
    // Read and write: the torn-end check reads the file's last byte.
    const int fd = openRegular(AT_FDCWD, path, O_RDWR | O_APPEND | O_CREAT);
    if (fd < 0)
        return false;
    const bool whole = lock(fd, LOCK_EX, kLockWait) && appendLocked(fd, line);
    // Closing the descriptor drops the lock too.
    ::close(fd);
    return whole;
}

bool readLines(int fd, int64_t end, ReadPosition* at, int64_t budget,
               const std::function<void(const std::string&)>& line, size_t maxLine)
{
    std::vector<char> piece(kPiece);
    std::string pending; // the line that starts at at->offset, not ended yet
    int64_t position = at->offset;
    int64_t read = 0;
    while (position < end) {
        if (at->skipping) {
            // A stretch without data reads as zeros: no line ends there.
            off_t data = ::lseek(fd, off_t(position), SEEK_DATA);
            if (data < 0 && errno == ENXIO)
                data = off_t(end);
            if (data > position) {
                position = std::min<int64_t>(data, end);
                at->offset = position;
                continue;
            }
        }
        const ssize_t n = ::pread(fd, piece.data(), size_t(std::min<int64_t>(int64_t(kPiece), end - position)),
                                  off_t(position));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return true;
        read += n;
        const char* from = piece.data();
        const char* const stop = piece.data() + n;
        while (from < stop) {
            const char* lineEnd = static_cast<const char*>(std::memchr(from, '\n', size_t(stop - from)));
            const char* partEnd = lineEnd ? lineEnd : stop;
            const size_t part = size_t(partEnd - from);
            // Neither too long nor holding a NUL can it be a line anyone wrote: not kept.
            if (!at->skipping && (pending.size() + part > maxLine || std::memchr(from, '\0', part))) {
                std::string().swap(pending);
                at->skipping = true;
            }
            if (!at->skipping)
                pending.append(from, partEnd);
            if (!lineEnd) {
                if (at->skipping)
                    at->offset = position + n;
                break;
            }
            if (at->skipping)
                ++at->skipped;
            else
                line(pending);
            pending.clear();
            at->skipping = false;
            at->offset = position + (lineEnd + 1 - piece.data());
            from = lineEnd + 1;
            // The budget is passed: the read ends with the line it was in.
            if (read >= budget)
                return at->offset >= end;
        }
        position += n;
        // A line being skipped keeps nothing: the read may end inside it.
        if (at->skipping && read >= budget && position < end)
            return false;
    }
    return true;
}

} // namespace WholeLines

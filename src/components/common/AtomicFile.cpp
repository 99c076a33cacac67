/*
 * Writes new content to a uniquely named temporary file beside the target, then renames it over
 * the target, so readers see either the old content or the new content whole. `replace` first
 * resolves a symbolic link and clears temporaries left by dead writers. It then writes the data,
 * copies the old permission bits, fsyncs and closes, and only after that renames. Any failure
 * unlinks the temporary and reports the reason through `failed`.
 */
#include "common/AtomicFile.h"

#include "common/WriterTemporaries.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Fills `error` when one is given, e.g. "cannot write /a/b: No space left on device", and always
// returns false so callers can return its result directly.
bool failed(std::string* error, const std::string& what, const std::string& path, int code)
{
    if (error)
        *error = what + " " + path + ": " + std::strerror(code);
    return false;
}

// A link stays a link: the file it leads to is replaced, as QSaveFile does.
std::string resolvedLink(const std::string& path)
{
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
        return path;
    // realpath follows every link in the chain; when it fails, as for a dangling link, the
    // requested path itself is used.
    char* target = ::realpath(path.c_str(), nullptr);
    if (!target)
        return path;
    const std::string resolved(target);
    std::free(target);
    return resolved;
}

bool writeAll(int fd, const std::string& content)
{
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t written = ::write(fd, content.data() + done, content.size() - done);
        // An interrupted write is retried; a zero-byte write would otherwise loop forever, so it
        // is reported as EIO.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

namespace AtomicFile {

bool replace(const std::string& requestedPath, const std::string& content, std::string* error)
{
    static std::atomic<unsigned> counter{0};
    const std::string path = resolvedLink(requestedPath);
    // Killed writers' temporaries: nobody will rename them any more.
    WriterTemporaries::removeDead(path, ".tmp");

    struct stat old;
    const bool hadFile = ::stat(path.c_str(), &old) == 0;

    // The process id and an atomic per-process counter keep the names of concurrent writers apart;
    // O_EXCL makes creation fail rather than reuse an existing file.
    const std::string temporary =
        path + "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
    // A new file gets the umask applied by open, as a file written in place would.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, hadFile ? 0600 : 0666);
    if (fd < 0)
        return failed(error, "cannot create a temporary file for", path, errno);
    const bool written = writeAll(fd, content) && (!hadFile || ::fchmod(fd, old.st_mode & 07777) == 0) &&
                         ::fsync(fd) == 0;
    // Captured before close, which may overwrite errno; when the write succeeds but close fails,
    // closeError is reported instead.
    const int writeError = errno;
    const bool closed = ::close(fd) == 0;
    const int closeError = errno;
    if (!written || !closed) {
        ::unlink(temporary.c_str());
        return failed(error, "cannot write", path, written ? closeError : writeError);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int renameError = errno;
        ::unlink(temporary.c_str());
        return failed(error, "cannot replace", path, renameError);
    }
    return true;
}

} // namespace AtomicFile

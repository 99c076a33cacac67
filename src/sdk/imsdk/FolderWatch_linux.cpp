/*
 * Reports changes in one folder through inotify: the first watch() makes the descriptor and a
 * detached thread that reads it and calls changed_ once per read, however many events that read
 * holds; later calls swap the one watch, and unwatch() drops it, keeping descriptor and thread.
 */
#include "FolderWatch.h"

#include <cerrno>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

FolderWatch::FolderWatch(std::function<void()> changed) : changed_(std::move(changed)) {}

bool FolderWatch::watch(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0) {
        fd_ = ::inotify_init1(IN_CLOEXEC);
        if (fd_ < 0)
            return false;
        const int fd = fd_;
        std::thread([this, fd] { run(fd); }).detach();
    }
    if (watch_ >= 0)
        ::inotify_rm_watch(fd_, watch_);
    // Anything not a folder fails here: watch_ is then -1, so the next swap or unwatch removes
    // nothing.
    watch_ = ::inotify_add_watch(fd_, folder.c_str(), IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
    return watch_ >= 0;
}

void FolderWatch::unwatch()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (watch_ >= 0)
        ::inotify_rm_watch(fd_, watch_);
    watch_ = -1;
}

void FolderWatch::run(int fd)
{
    // What changed does not matter: the reader looks at all its files.
    alignas(inotify_event) char events[4096];
    for (;;) {
        const ssize_t n = ::read(fd, events, sizeof events);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        changed_();
    }
}

#pragma once

#include <functional>
#include <mutex>
#include <string>

// Tells when files in one folder change (written, truncated, created or moved in), so that a
// reader of the folder need not poll it. The callback runs on the watch's own thread, once per
// burst of changes, with no lock of this class held; it may come once more after the folder
// changed or the watch ended. Where the system offers no watch, watch() says so and the caller
// polls. Any member function from any thread. Belongs to a never-destroyed owner: its thread
// lives for the process.
class FolderWatch {
public:
    explicit FolderWatch(std::function<void()> changed);
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Watches folder instead of the one before; false when it cannot be watched.
    bool watch(const std::string& folder);
    void unwatch();

private:
    void run(int fd);

    const std::function<void()> changed_;
    std::mutex mutex_;
    int fd_ = -1;
    int watch_ = -1;
};

#pragma once

#include <csignal>
#include <cstddef>
#include <sys/resource.h>

// While this lives, this process writes files only up to `bytes` long: a write past the limit
// ends short, the next fails with EFBIG (SIGXFSZ ignored), as on a full disk. Use from the test's
// thread; it holds for every thread of the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::size_t bytes)
    {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = rlim_t(bytes);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = SIG_DFL;
};

#pragma once

#include <cstddef>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

// Limits this process's address space to what it has now and `bytes` more, so that a test child
// that would take far more fails its allocation instead. Nothing under a sanitizer, whose shadow
// memory needs the room.
inline void limitAddressSpaceToCurrentPlus(size_t bytes)
{
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t limit = pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE)) + bytes;
    const rlimit bound{limit, limit};
    ::setrlimit(RLIMIT_AS, &bound);
#else
    (void)bytes;
#endif
}

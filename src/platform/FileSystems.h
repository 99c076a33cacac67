#pragma once

// Which file systems hold real files. The kernel's own file systems (proc, sysfs, debugfs and
// the like) show files whose size says nothing about what a read gives (a "regular" file of
// size 0 that reads on for gigabytes), so a file a page names is read only from an ordinary one.
// Reentrant; any thread.
namespace platform {

// True when the open file lies on one of the kernel's own file systems, or when that cannot be
// told (the descriptor is not open).
bool isOnKernelFileSystem(int descriptor);

} // namespace platform

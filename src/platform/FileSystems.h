#pragma once

// Which file systems hold real files, and on which a link's text is where it leads. The kernel's
// own file systems (proc, sysfs, debugfs and the like) show files whose size says nothing about
// what a read gives (a "regular" file of size 0 that reads on for gigabytes), so a file a page
// names is read only from an ordinary one.
// Reentrant; any thread.
namespace platform {

// True when the open file lies on one of the kernel's own file systems, or when that cannot be
// told (the descriptor is not open).
bool isOnKernelFileSystem(int descriptor);

// True when the open folder lies on procfs, or when that cannot be told. Its links (a process's
// root, working folder and program, its open files and mapped files) lead where the kernel keeps
// the process's objects, which may be in another mount namespace or have no name at all: their
// text says nothing of where the kernel goes through them.
bool isOnProcFileSystem(int descriptor);

} // namespace platform

#include "FileSystems.h"

#include <linux/magic.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace platform {

namespace {

// The file systems the kernel makes up from its own state, not from stored bytes.
constexpr uint32_t KernelFileSystems[] = {
    PROC_SUPER_MAGIC,  SYSFS_MAGIC,        DEBUGFS_MAGIC,       TRACEFS_MAGIC,   SECURITYFS_MAGIC,
    SELINUX_MAGIC,     SMACK_MAGIC,        CGROUP_SUPER_MAGIC,  CGROUP2_SUPER_MAGIC, PSTOREFS_MAGIC,
    EFIVARFS_MAGIC,    BPF_FS_MAGIC,       BINFMTFS_MAGIC,      DEVPTS_SUPER_MAGIC,  NSFS_MAGIC,
    PIPEFS_MAGIC,      SOCKFS_MAGIC,       ANON_INODE_FS_MAGIC, USBDEVICE_SUPER_MAGIC, RDTGROUP_SUPER_MAGIC,
    AAFS_MAGIC,        0x62656570 /* configfs */, 0x65735543 /* fusectl */,
};

// The magic numbers are 32 bits; f_type is a signed word of the platform's width. 0 when the
// descriptor is not open.
uint32_t fileSystemType(int descriptor)
{
    struct statfs info {};
    return fstatfs(descriptor, &info) == 0 ? static_cast<uint32_t>(info.f_type) : 0;
}

} // namespace

bool isOnKernelFileSystem(int descriptor)
{
    const uint32_t type = fileSystemType(descriptor);
    return type == 0 ||
           std::find(std::begin(KernelFileSystems), std::end(KernelFileSystems), type) != std::end(KernelFileSystems);
}

bool isOnProcFileSystem(int descriptor)
{
    const uint32_t type = fileSystemType(descriptor);
    return type == 0 || type == PROC_SUPER_MAGIC;
}

} // namespace platform

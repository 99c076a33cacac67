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

} // namespace

bool isOnKernelFileSystem(int descriptor)
{
    struct statfs info {};
    if (fstatfs(descriptor, &info) != 0)
        return true;
    // The magic numbers are 32 bits; f_type is a signed word of the platform's width.
    const auto type = static_cast<uint32_t>(info.f_type);
    return std::find(std::begin(KernelFileSystems), std::end(KernelFileSystems), type) != std::end(KernelFileSystems);
}

} // namespace platform

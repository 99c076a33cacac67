/*
 * Mounts a tmpfs of the given size over a temporary folder, detaches it when destroyed, and fills
 * it to the last byte on request.
 */
#include "support/SmallFileSystem.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

SmallFileSystem::SmallFileSystem(std::size_t bytes)
{
    const QByteArray at = QFile::encodeName(folder_.path());
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    // Mounted nosuid and nodev; mode 0700 keeps the mounted root private.
    if (::mount("tmpfs", at.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
        mounted_ = true;
        return;
    }
    whyNot_ = QString("cannot mount a tmpfs (%1); run as root or in a user namespace (unshare -rm)")
                  .arg(QString::fromUtf8(std::strerror(errno)));
}

SmallFileSystem::~SmallFileSystem()
{
    if (mounted_)
        ::umount2(QFile::encodeName(folder_.path()).constData(), MNT_DETACH);
}

bool SmallFileSystem::fillUp()
{
    const QByteArray filler = QFile::encodeName(folder_.path() + "/filler");
    const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // Big blocks first, then single bytes for the last partly used page.
    static const char block[4096] = {};
    for (std::size_t size : {sizeof block, std::size_t{1}}) {
        while (::write(fd, block, size) > 0) {
        }
    }
    // errno comes from the last, failed single-byte write: only ENOSPC counts as full, and any
    // other error gives false.
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}

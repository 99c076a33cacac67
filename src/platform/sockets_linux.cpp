/*
 * Gives the bytes still in a socket's send queue, or -1 on failure.
 */
#include "Sockets.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace platform {

long long unacknowledgedBytes(int socket)
{
    int queued = 0;
    if (socket < 0 || ::ioctl(socket, SIOCOUTQ, &queued) != 0)
        return -1;
    return queued;
}

} // namespace platform

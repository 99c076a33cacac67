#include "Sockets.h"

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>

namespace platform {

long long unacknowledgedBytes(int socket)
{
    int queued = 0;
    if (socket < 0 || ::ioctl(socket, SIOCOUTQ, &queued) != 0)
        return -1;
    return queued;
}

long long peerReceiveWindow(int socket)
{
    tcp_info info{};
    socklen_t length = sizeof info;
    if (socket < 0 || ::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return -1;
    // Older kernels fill a shorter structure, without the window.
    if (length < offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd)
        return -1;
    return info.tcpi_snd_wnd;
}

} // namespace platform

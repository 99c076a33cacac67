#pragma once

// What a connected socket has really delivered: a sender's count of bytes handed to the system
// says nothing of what the peer took, since the system's send buffer holds megabytes. Reentrant;
// any thread.
namespace platform {

// Bytes written to the socket that its peer has not acknowledged yet; -1 when that cannot be
// told (not a connected stream socket).
long long unacknowledgedBytes(int socket);

} // namespace platform

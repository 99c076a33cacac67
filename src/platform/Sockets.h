#pragma once

// What a connected socket has really delivered: a sender's count of bytes handed to the system
// says nothing of what the peer took, since the system's send buffer holds megabytes. Reentrant;
// any thread.
namespace platform {

// Bytes written to the socket that its peer has not acknowledged yet; -1 when that cannot be
// told (not a connected stream socket).
long long unacknowledgedBytes(int socket);

// The receive window the peer last advertised, in bytes: the room its receive buffer had then.
// It only grows back once the peer's application has read what the buffer holds, and the peer
// tells of it only when it has grown much. -1 when that cannot be told (not a connected TCP
// socket, or a system that does not report it).
long long peerReceiveWindow(int socket);

} // namespace platform

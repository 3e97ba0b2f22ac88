/*
 * Asks the kernel about a socket descriptor; both queries first require a local address of the
 * Unix family, so a negative or non-socket descriptor yields false.
 */
#include "net/YSocketPeerCredentials.h"

#include <sys/socket.h>

namespace {

bool isUnixSocket(int fd) {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    return fd >= 0 && getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
           local.ss_family == AF_UNIX;
}

}  // namespace

bool ySocketIsUnixStream(int fd) {
    int type = 0;
    socklen_t length = sizeof type;
    // Unix datagram and sequenced-packet sockets pass the family check but answer false here.
    return isUnixSocket(fd) && getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
}

bool ySocketPeerCredentials(int fd, YSocketPeerCredentials* credentials) {
    ucred peer{};
    socklen_t length = sizeof peer;
    // The caller's structure is written only after a complete ucred has arrived, so a false answer
    // leaves it untouched.
    if (!isUnixSocket(fd) || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer)
        return false;
    credentials->pid = peer.pid;
    credentials->uid = peer.uid;
    credentials->gid = peer.gid;
    return true;
}

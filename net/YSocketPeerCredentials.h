#pragma once

#include <sys/types.h>

// The credentials of a local socket's peer, as the kernel recorded them when the peer connected
// (SO_PEERCRED): the peer cannot choose them.
struct YSocketPeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// True when `fd` is a Unix-domain stream socket.
bool ySocketIsUnixStream(int fd);
// True with the peer's credentials when `fd` is a connected Unix-domain socket; false otherwise
// (other families carry no credentials).
bool ySocketPeerCredentials(int fd, YSocketPeerCredentials* credentials);

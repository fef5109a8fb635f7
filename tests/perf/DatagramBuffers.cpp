// Preloaded (LD_PRELOAD) by tools/netpath into vde_switch and wirefilter,
// never linked into a program. They pass every frame of the delayed path
// over local datagram sockets with non-blocking sends; with the default
// buffers (208 KiB, which a network namespace cannot raise) a burst of a
// fast TCP stream fills them and frames are dropped before the path's own
// delay and loss apply. Every local datagram socket they open gets send and
// receive buffers of GRABWELL_DGRAM_BUFFER bytes (default 16 MiB) instead.

#include <dlfcn.h>
#include <sys/socket.h>

#include <cstdlib>

namespace {

int bufferBytes() {
    const char* given = std::getenv("GRABWELL_DGRAM_BUFFER");
    const int bytes = given ? std::atoi(given) : 0;
    return bytes > 0 ? bytes : 16 << 20;
}

// The FORCE options pass over the system's maximum (they need
// CAP_NET_ADMIN); without it the plain ones take what the maximum allows.
void enlarge(int fd) {
    const int bytes = bufferBytes();
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &bytes, sizeof bytes) != 0)
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

bool isLocalDatagram(int domain, int type) {
    return domain == AF_UNIX && (type & 0xf) == SOCK_DGRAM;
}

} // namespace

extern "C" {

int socket(int domain, int type, int protocol) {
    using Socket = int (*)(int, int, int);
    static const auto real = reinterpret_cast<Socket>(dlsym(RTLD_NEXT, "socket"));
    const int fd = real(domain, type, protocol);
    if (fd >= 0 && isLocalDatagram(domain, type))
        enlarge(fd);
    return fd;
}

int socketpair(int domain, int type, int protocol, int fds[2]) {
    using SocketPair = int (*)(int, int, int, int[2]);
    static const auto real = reinterpret_cast<SocketPair>(dlsym(RTLD_NEXT, "socketpair"));
    const int made = real(domain, type, protocol, fds);
    if (made == 0 && isLocalDatagram(domain, type)) {
        enlarge(fds[0]);
        enlarge(fds[1]);
    }
    return made;
}

} // extern "C"

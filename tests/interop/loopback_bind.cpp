// Preloaded into a software TNC under test: it listens on every interface
// and has no setting to change that, so its wildcard binds are turned into
// loopback binds and nothing the tests start is reachable from outside.
// Its UDP audio input also gets a deep receive buffer, so a TNC that falls
// behind on a busy machine loses no samples (a lost sample is a lost frame).
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace {

void deepen_datagram_buffer(int fd) {
    int type = 0;
    socklen_t len = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_DGRAM) return;
    int size = 8 * 1024 * 1024;
    // Beyond the system's limit only with the right to override it.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

}  // namespace

extern "C" int bind(int fd, const sockaddr* addr, socklen_t len) {
    using bind_fn = int (*)(int, const sockaddr*, socklen_t);
    static const auto real_bind = reinterpret_cast<bind_fn>(::dlsym(RTLD_NEXT, "bind"));
    deepen_datagram_buffer(fd);
    if (addr && addr->sa_family == AF_INET && len >= sizeof(sockaddr_in)) {
        sockaddr_in copy;
        std::memcpy(&copy, addr, sizeof copy);
        if (copy.sin_addr.s_addr == htonl(INADDR_ANY)) {
            copy.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            return real_bind(fd, reinterpret_cast<const sockaddr*>(&copy), sizeof copy);
        }
    }
    if (addr && addr->sa_family == AF_INET6 && len >= sizeof(sockaddr_in6)) {
        sockaddr_in6 copy;
        std::memcpy(&copy, addr, sizeof copy);
        if (std::memcmp(&copy.sin6_addr, &in6addr_any, sizeof in6addr_any) == 0) {
            copy.sin6_addr = in6addr_loopback;
            return real_bind(fd, reinterpret_cast<const sockaddr*>(&copy), sizeof copy);
        }
    }
    return real_bind(fd, addr, len);
}

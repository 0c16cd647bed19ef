#include "vantor_igt/platform/listen_socket.h"

#include <fcntl.h>

namespace vantor {

bool listener_reuses_address() { return true; }

void keep_from_child_processes(std::uintptr_t socket) {
    const int fd = static_cast<int>(socket);
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace vantor

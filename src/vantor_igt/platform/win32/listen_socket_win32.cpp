#include "vantor_igt/platform/listen_socket.h"

#include <windows.h>

namespace vantor {

bool listener_reuses_address() { return false; }

void keep_from_child_processes(std::uintptr_t socket) {
    SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

}  // namespace vantor

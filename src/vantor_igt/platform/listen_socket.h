// What a listening socket and the connections it accepts need from the system.
#pragma once

#include <cstdint>

namespace vantor {

// Whether a listening socket sets SO_REUSEADDR, so that the program, restarted, can listen on a
// port whose closed connections are still in TIME_WAIT. POSIX systems need it (Linux still
// refuses a port that another socket listens on); on Windows it would let a second program take
// a port in use, and binding beside TIME_WAIT connections works without it.
bool listener_reuses_address();

// Keeps `socket` (a descriptor or a SOCKET) out of processes started later: one that inherited
// it would hold a connection open after the server closed it, or the port after the server
// ended. Best effort: nothing is reported.
void keep_from_child_processes(std::uintptr_t socket);

}  // namespace vantor

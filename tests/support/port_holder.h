// Who holds a TCP port on this machine, for tests that need a fixed port (LiveSplit's 16834):
// a taken port is a clear failure that names its holder, never a skipped test.
#pragma once

#include <string>

namespace vantor::testing {

// One line: "port N is held by pid P (NAME)" for each process listening on the port, as /proc
// shows it; a holder this user cannot see is named by its user id and socket; a port that
// nothing listens on says so.
std::string port_holder(int port);

}  // namespace vantor::testing

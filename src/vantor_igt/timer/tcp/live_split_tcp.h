// LiveSplit's TCP server as a transport of the LiveSplit link, on every system.
#pragma once

#include "vantor_igt/timer/live_split_stream.h"

#include <memory>
#include <string>

namespace vantor {

std::unique_ptr<LiveSplitTransport> live_split_tcp(std::string host, int port, std::string address);

}  // namespace vantor

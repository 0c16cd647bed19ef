#include "vantor_igt/timer/live_split_client.h"
#include "vantor_igt/timer/live_split_stream.h"
#include "vantor_igt/timer/tcp/live_split_tcp.h"
#include "vantor_igt/timer/win32/live_split_pipe.h"

namespace vantor {

// The pipe first: LiveSplit keeps it whenever it runs; its TCP server must be started by hand.
std::vector<std::unique_ptr<LiveSplitTransport>> live_split_transports(const std::string& host, int port,
                                                                       const std::string& address,
                                                                       const std::string& pipe) {
    std::vector<std::unique_ptr<LiveSplitTransport>> transports;
    if (!pipe.empty()) transports.push_back(live_split_pipe_transport(pipe, address));
    transports.push_back(live_split_tcp(host, port, address));
    return transports;
}

std::string live_split_pipe_name() { return LIVESPLIT_PIPE_NAME; }

}  // namespace vantor

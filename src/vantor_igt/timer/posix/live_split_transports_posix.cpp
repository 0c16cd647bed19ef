#include "vantor_igt/timer/live_split_client.h"
#include "vantor_igt/timer/live_split_stream.h"
#include "vantor_igt/timer/tcp/live_split_tcp.h"

namespace vantor {

// LiveSplit runs on Windows alone; elsewhere its server is reached over TCP (Wine, a stand-in).
std::vector<std::unique_ptr<LiveSplitTransport>> live_split_transports(const std::string& host, int port,
                                                                       const std::string& address,
                                                                       const std::string& /*pipe*/) {
    std::vector<std::unique_ptr<LiveSplitTransport>> transports;
    transports.push_back(live_split_tcp(host, port, address));
    return transports;
}

std::string live_split_pipe_name() { return {}; }

}  // namespace vantor

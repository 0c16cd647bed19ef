#include "vantor_core/log.h"
#include "vantor_igt/timer/win32/live_split_pipe.h"

#include <boost/asio/write.hpp>

namespace vantor {

namespace {

namespace net = boost::asio;
using boost::system::error_code;

// How long an attempt waits for a free instance of LiveSplit's pipe, which LiveSplit makes
// again right after each connect.
constexpr unsigned PIPE_BUSY_WAIT_MS = 250;

class PipeStream final : public LiveSplitStream {
public:
    explicit PipeStream(net::windows::stream_handle pipe) : pipe_(std::move(pipe)) {}

    void async_read_some(net::mutable_buffer buffer, ReadHandler handler) override {
        pipe_.async_read_some(buffer, std::move(handler));
    }
    // A pipe write completes once LiveSplit's end has the bytes; its buffer holds thousands.
    std::size_t write(std::string_view bytes, error_code& ec) override {
        return net::write(pipe_, net::buffer(bytes.data(), bytes.size()), ec);
    }
    bool went_away(const error_code& ec) const override { return pipe_closed(ec); }
    // A pipe's write fails once LiveSplit's end is gone; only a socket takes bytes silently.
    bool closed_by_server() override { return false; }
    bool named_pipe() const override { return true; }
    void close() override {
        error_code ignored;
        // Cancelled first: a read still pending as the handle closes would end as if LiveSplit left.
        pipe_.cancel(ignored);
        pipe_.close(ignored);
    }

private:
    net::windows::stream_handle pipe_;
};

class PipeTransport final : public LiveSplitTransport {
public:
    PipeTransport(std::string name, std::string address) : name_(std::move(name)), address_(std::move(address)) {}

    std::unique_ptr<LiveSplitStream> open(net::io_context& io, std::string& connected_line, error_code&) override {
        net::windows::stream_handle pipe(io);
        const std::wstring wide(name_.begin(), name_.end());
        std::string error;
        switch (open_live_split_pipe(pipe, error, wide.c_str(), PIPE_BUSY_WAIT_MS)) {
        case PipeOpen::opened:
            error_.clear();
            connected_line = "Connected to LiveSplit at " + name_;
            return std::make_unique<PipeStream>(std::move(pipe));
        case PipeOpen::not_running:
            error_.clear();
            return nullptr;
        case PipeOpen::failed:
            // Once for each reason, not at every attempt.
            if (error != error_) {
                log_line("Could not open LiveSplit's pipe " + name_ + " (" + error + "); trying its server at " +
                         address_);
            }
            error_ = error;
            return nullptr;
        }
        return nullptr;
    }

private:
    const std::string name_;
    const std::string address_;
    std::string error_;  // the last reason the pipe could not be opened, said once
};

}  // namespace

std::unique_ptr<LiveSplitTransport> live_split_pipe_transport(std::string name, std::string address) {
    return std::make_unique<PipeTransport>(std::move(name), std::move(address));
}

}  // namespace vantor

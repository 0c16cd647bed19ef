// One connection to an X server through xcb. xcb reports every error per request and never
// ends the process, unlike Xlib's process-wide handlers (which a GUI toolkit in the same
// process also installs); a lost or silent server shows here as ConnectionLost.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace vantor::x11 {

// xcb hands out replies and errors allocated with malloc.
struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <class T>
using XcbPtr = std::unique_ptr<T, FreeDeleter>;
using ErrorPtr = XcbPtr<xcb_generic_error_t>;

// The server cannot be reached, went away, or did not answer in time; the message says which.
class ConnectionLost : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// While it lives, a write on a socket whose server went away fails with EPIPE instead of
// killing the process: SIGPIPE is blocked in this thread and one raised meanwhile is consumed.
class SigpipeBlock {
public:
    SigpipeBlock();
    ~SigpipeBlock();
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t previous_mask_{};
    bool was_pending_ = false;
};

class Connection {
public:
    // `display` as in DISPLAY (":1", "host:0.0"). Throws ConnectionLost.
    Connection(const std::string& display, std::chrono::milliseconds reply_timeout);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    xcb_connection_t* get() const { return connection_; }
    const xcb_setup_t* setup() const { return xcb_get_setup(connection_); }
    const xcb_screen_t& screen() const { return *screen_; }
    xcb_window_t root() const { return screen_->root; }

    xcb_atom_t net_wm_name() const { return net_wm_name_; }
    xcb_atom_t net_client_list() const { return net_client_list_; }
    bool has_composite() const { return has_composite_; }
    bool has_shm() const { return has_shm_; }
    bool has_xfixes() const { return has_xfixes_; }

    // The reply to request `sequence`, or null with `error` set when the server refused it.
    // Throws ConnectionLost when the connection fails or no answer comes within the timeout.
    template <class Reply>
    XcbPtr<Reply> reply(unsigned int sequence, ErrorPtr* error = nullptr) {
        xcb_generic_error_t* raw_error = nullptr;
        XcbPtr<Reply> result(static_cast<Reply*>(wait(sequence, &raw_error)));
        ErrorPtr owned(raw_error);
        if (error != nullptr) {
            *error = std::move(owned);
        }
        return result;
    }

    // The error of a checked request without a reply, or null; costs one round trip.
    ErrorPtr check(xcb_void_cookie_t cookie);

    // Throws ConnectionLost when the connection has failed.
    void throw_if_failed() const;

private:
    void* wait(unsigned int sequence, xcb_generic_error_t** error);

    xcb_connection_t* connection_ = nullptr;
    const xcb_screen_t* screen_ = nullptr;
    std::chrono::milliseconds reply_timeout_;
    xcb_atom_t net_wm_name_ = XCB_ATOM_NONE;
    xcb_atom_t net_client_list_ = XCB_ATOM_NONE;
    bool has_composite_ = false;
    bool has_shm_ = false;
    bool has_xfixes_ = false;
};

}  // namespace vantor::x11

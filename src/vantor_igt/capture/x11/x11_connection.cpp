#include "vantor_igt/capture/x11/x11_connection.h"

#include <xcb/composite.h>
#include <xcb/shm.h>
#include <xcb/xcbext.h>
#include <xcb/xfixes.h>

#include <poll.h>
#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace vantor::x11 {

void SigpipeHold::hold() {
    const std::thread::id me = std::this_thread::get_id();
    if (holding_ && holder_ == me) return;
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &previous_mask_);
    holding_ = true;
    holder_ = me;
}

void SigpipeHold::release() {
    if (!holding_) return;
    holding_ = false;
    if (holder_ != std::this_thread::get_id()) return;
    if (!was_pending_) {
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) == 1) {
            sigset_t pipe_only;
            sigemptyset(&pipe_only);
            sigaddset(&pipe_only, SIGPIPE);
            const timespec no_wait{};
            while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
            }
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

namespace {

xcb_atom_t intern_reply(Connection& connection, xcb_intern_atom_cookie_t cookie) {
    const auto reply = connection.reply<xcb_intern_atom_reply_t>(cookie.sequence);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

bool extension_present(xcb_connection_t* connection, xcb_extension_t* extension) {
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection, extension);
    return data != nullptr && data->present != 0;
}

}  // namespace

Connection::Connection(const std::string& display, std::chrono::milliseconds reply_timeout)
    : reply_timeout_(reply_timeout) {
    const std::string& name = display;
    if (name.empty()) {
        throw ConnectionLost("no X display: DISPLAY is not set");
    }
    int screen_number = 0;
    connection_ = xcb_connect(name.c_str(), &screen_number);
    if (xcb_connection_has_error(connection_) != 0) {
        xcb_disconnect(connection_);
        throw ConnectionLost("cannot connect to X display \"" + name + "\"");
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup());
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    if (screens.rem == 0) {
        xcb_disconnect(connection_);
        throw ConnectionLost("X display \"" + name + "\" has no screen " + std::to_string(screen_number));
    }
    screen_ = screens.data;

    try {
        xcb_prefetch_extension_data(connection_, &xcb_composite_id);
        xcb_prefetch_extension_data(connection_, &xcb_shm_id);
        xcb_prefetch_extension_data(connection_, &xcb_xfixes_id);
        const auto net_wm_name = xcb_intern_atom(connection_, 0, 12, "_NET_WM_NAME");
        const auto net_client_list = xcb_intern_atom(connection_, 0, 16, "_NET_CLIENT_LIST");
        net_wm_name_ = intern_reply(*this, net_wm_name);
        net_client_list_ = intern_reply(*this, net_client_list);

        // Each extension must be told the version we speak before its other requests.
        xcb_composite_query_version_cookie_t composite{};
        xcb_shm_query_version_cookie_t shm{};
        xcb_xfixes_query_version_cookie_t xfixes{};
        const bool composite_present = extension_present(connection_, &xcb_composite_id);
        const bool shm_present = extension_present(connection_, &xcb_shm_id);
        const bool xfixes_present = extension_present(connection_, &xcb_xfixes_id);
        if (composite_present) {
            composite = xcb_composite_query_version(connection_, 0, 4);
        }
        if (shm_present) {
            shm = xcb_shm_query_version(connection_);
        }
        if (xfixes_present) {
            xfixes = xcb_xfixes_query_version(connection_, 4, 0);
        }
        if (composite_present) {
            // NameWindowPixmap came with version 0.2.
            const auto version = reply<xcb_composite_query_version_reply_t>(composite.sequence);
            has_composite_ = version && (version->major_version > 0 || version->minor_version >= 2);
        }
        if (shm_present) {
            has_shm_ = static_cast<bool>(reply<xcb_shm_query_version_reply_t>(shm.sequence));
        }
        if (xfixes_present) {
            has_xfixes_ = static_cast<bool>(reply<xcb_xfixes_query_version_reply_t>(xfixes.sequence));
        }
    } catch (...) {
        xcb_disconnect(connection_);
        throw;
    }
}

Connection::~Connection() { xcb_disconnect(connection_); }

void Connection::throw_if_failed() const {
    switch (xcb_connection_has_error(connection_)) {
    case 0:
        return;
    case XCB_CONN_ERROR:
        throw ConnectionLost("the connection to the X server broke");
    default:
        throw ConnectionLost("the X server ended the connection (error " +
                             std::to_string(xcb_connection_has_error(connection_)) + ")");
    }
}

void* Connection::wait(unsigned int sequence, xcb_generic_error_t** error) {
    if (xcb_flush(connection_) <= 0) {
        throw_if_failed();
    }
    const auto deadline = std::chrono::steady_clock::now() + reply_timeout_;
    const int fd = xcb_get_file_descriptor(connection_);
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* request_error = nullptr;
        if (xcb_poll_for_reply(connection_, sequence, &reply, &request_error) != 0) {
            if (reply == nullptr && request_error == nullptr) {
                throw_if_failed();  // else a request without a reply that succeeded
            }
            *error = request_error;
            return reply;
        }
        const auto remaining =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (remaining.count() <= 0) {
            throw ConnectionLost("the X server did not answer within " + std::to_string(reply_timeout_.count()) +
                                 " ms");
        }
        pollfd readable{fd, POLLIN, 0};
        if (poll(&readable, 1, static_cast<int>(remaining.count())) < 0 && errno != EINTR) {
            throw ConnectionLost(std::string("waiting for the X server failed: ") + std::strerror(errno));
        }
    }
}

ErrorPtr Connection::check(xcb_void_cookie_t cookie) {
    // Once a later request has its reply, the earlier one's error (if any) has been read.
    reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus(connection_).sequence);
    ErrorPtr error;
    reply<void>(cookie.sequence, &error);
    return error;
}


}  // namespace vantor::x11

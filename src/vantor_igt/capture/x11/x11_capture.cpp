#include "vantor_igt/capture/x11/x11_capture.h"

#include "vantor_igt/capture/frame_builder.h"
#include "vantor_igt/capture/x11/x11_connection.h"
#include "vantor_igt/capture/x11/x11_image.h"

#include <xcb/composite.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <vector>

namespace vantor {

using x11::ErrorPtr;
using x11::XcbPtr;

namespace {

using PropertyReply = XcbPtr<xcb_get_property_reply_t>;

// The title is _NET_WM_NAME when the window has one, else WM_NAME; compared byte for byte.
bool title_is(const PropertyReply& net_wm_name, const PropertyReply& wm_name, const std::string& name) {
    const xcb_get_property_reply_t* title = nullptr;
    if (net_wm_name && net_wm_name->type != XCB_ATOM_NONE) {
        title = net_wm_name.get();
    } else if (wm_name && wm_name->type != XCB_ATOM_NONE) {
        title = wm_name.get();
    }
    if (title == nullptr || title->format != 8 || title->bytes_after != 0) {
        return false;
    }
    const int length = xcb_get_property_value_length(title);
    return static_cast<std::size_t>(length) == name.size() &&
           std::memcmp(xcb_get_property_value(title), name.data(), name.size()) == 0;
}

// Enough 32-bit words to hold the title and one byte more, so a longer title shows as
// bytes_after > 0 without being fetched whole.
std::uint32_t title_words(const std::string& name) { return static_cast<std::uint32_t>(name.size() / 4 + 1); }

struct TitleCookies {
    xcb_get_property_cookie_t net_wm_name;
    xcb_get_property_cookie_t wm_name;
};

TitleCookies request_title(x11::Connection& connection, xcb_window_t window, const std::string& name) {
    return {xcb_get_property(connection.get(), 0, window, connection.net_wm_name(), XCB_GET_PROPERTY_TYPE_ANY, 0,
                             title_words(name)),
            xcb_get_property(connection.get(), 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0,
                             title_words(name))};
}

bool title_reply_is(x11::Connection& connection, const TitleCookies& cookies, const std::string& name) {
    // Both replies are taken even when the first says the window is gone, so none stays queued.
    const auto net_wm_name = connection.reply<xcb_get_property_reply_t>(cookies.net_wm_name.sequence);
    const auto wm_name = connection.reply<xcb_get_property_reply_t>(cookies.wm_name.sequence);
    return title_is(net_wm_name, wm_name, name);
}

// Windows to test, most likely first. With a window manager that lists its clients, those,
// newest first (the top-level windows are then mostly its frames); else the top-level windows
// from the top of the stack down.
std::vector<xcb_window_t> candidate_windows(x11::Connection& connection) {
    const auto clients_cookie = xcb_get_property(connection.get(), 0, connection.root(), connection.net_client_list(),
                                                 XCB_ATOM_WINDOW, 0, 1u << 16);
    const auto tree_cookie = xcb_query_tree(connection.get(), connection.root());
    const auto clients = connection.reply<xcb_get_property_reply_t>(clients_cookie.sequence);
    const auto tree = connection.reply<xcb_query_tree_reply_t>(tree_cookie.sequence);
    const xcb_window_t* windows = nullptr;
    int count = 0;
    if (clients && clients->type == XCB_ATOM_WINDOW && clients->format == 32 &&
        xcb_get_property_value_length(clients.get()) > 0) {
        windows = static_cast<const xcb_window_t*>(xcb_get_property_value(clients.get()));
        count = xcb_get_property_value_length(clients.get()) / 4;
    } else if (tree) {
        windows = xcb_query_tree_children(tree.get());
        count = xcb_query_tree_children_length(tree.get());
    }
    return std::vector<xcb_window_t>(std::make_reverse_iterator(windows + count), std::make_reverse_iterator(windows));
}

xcb_window_t find_window(x11::Connection& connection, const std::string& name) {
    const std::vector<xcb_window_t> candidates = candidate_windows(connection);
    std::vector<TitleCookies> cookies;
    cookies.reserve(candidates.size());
    for (const xcb_window_t window : candidates) {
        cookies.push_back(request_title(connection, window, name));
    }
    xcb_window_t found = XCB_WINDOW_NONE;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (title_reply_is(connection, cookies[i], name) && found == XCB_WINDOW_NONE) {
            found = candidates[i];
        }
    }
    return found;
}

bool cursor_image_is_visible(const xcb_xfixes_get_cursor_image_reply_t& image) {
    const std::uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(&image);
    const int count = xcb_xfixes_get_cursor_image_cursor_image_length(&image);
    for (int i = 0; i < count; ++i) {
        if ((pixels[i] >> 24) != 0) {
            return true;
        }
    }
    return false;
}

// The pixmap that Composite names for the window's contents, freed on every way out.
class NamedPixmap {
public:
    NamedPixmap(xcb_connection_t* connection, xcb_window_t window, xcb_pixmap_t id)
        : connection_(connection), id_(id) {
        // Unchecked: when naming fails, reading the pixmap fails and says so.
        xcb_composite_name_window_pixmap(connection_, window, id_);
    }
    ~NamedPixmap() { xcb_free_pixmap(connection_, id_); }
    NamedPixmap(const NamedPixmap&) = delete;
    NamedPixmap& operator=(const NamedPixmap&) = delete;

private:
    xcb_connection_t* connection_;
    xcb_pixmap_t id_;
};

}  // namespace

struct X11Capture::WindowState {
    bool viewable = false;
    int width = 0;
    int height = 0;
    int border = 0;
    std::uint8_t depth = 0;
    xcb_visualid_t visual = 0;
    Cursor cursor;
    long cursor_visible = 1;
};

// Everything that lives with one connection: the server's resources die with it.
struct X11Capture::Session {
    explicit Session(const X11CaptureOptions& options)
        : connection(options.display, options.reply_timeout),
          reader(connection, options.shared_memory),
          pixmap(xcb_generate_id(connection.get())) {}
    ~Session() { forget(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The window is redirected for as long as we follow it: its contents then stay in a pixmap
    // of its own even where other windows cover it. Every screen recorder does the same.
    void adopt(xcb_window_t found) {
        window = found;
        format_reported = false;
        if (connection.has_composite()) {
            xcb_composite_redirect_window(connection.get(), window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        }
    }

    void forget() {
        if (window != XCB_WINDOW_NONE && connection.has_composite()) {
            // Unchecked: when the window is gone this fails harmlessly.
            xcb_composite_unredirect_window(connection.get(), window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        }
        window = XCB_WINDOW_NONE;
    }

    // The window's state, or none when it is gone or has another title now.
    std::optional<WindowState> probe(const std::string& name) {
        xcb_connection_t* c = connection.get();
        const TitleCookies title = request_title(connection, window, name);
        const auto attributes_cookie = xcb_get_window_attributes(c, window);
        const auto geometry_cookie = xcb_get_geometry(c, window);
        const auto pointer_cookie = xcb_query_pointer(c, window);
        std::optional<xcb_xfixes_get_cursor_image_cookie_t> cursor_cookie;
        if (connection.has_xfixes()) {
            cursor_cookie = xcb_xfixes_get_cursor_image(c);
        }
        const bool titled = title_reply_is(connection, title, name);
        const auto attributes = connection.reply<xcb_get_window_attributes_reply_t>(attributes_cookie.sequence);
        const auto geometry = connection.reply<xcb_get_geometry_reply_t>(geometry_cookie.sequence);
        const auto pointer = connection.reply<xcb_query_pointer_reply_t>(pointer_cookie.sequence);
        XcbPtr<xcb_xfixes_get_cursor_image_reply_t> cursor_image;
        if (cursor_cookie) {
            cursor_image = connection.reply<xcb_xfixes_get_cursor_image_reply_t>(cursor_cookie->sequence);
        }
        if (!titled || !attributes || !geometry || !pointer) {
            return std::nullopt;
        }
        WindowState state;
        state.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                         attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
        state.width = geometry->width;
        state.height = geometry->height;
        state.border = geometry->border_width;
        state.depth = geometry->depth;
        state.visual = attributes->visual;
        // Relative to the window's inside corner, like its client area on Windows.
        if (pointer->same_screen != 0 && pointer->win_x >= 0 && pointer->win_x < state.width &&
            pointer->win_y >= 0 && pointer->win_y < state.height) {
            state.cursor = Point{pointer->win_x, pointer->win_y};
        }
        // A program that hides the pointer sets an empty cursor image: no pixel with alpha.
        if (cursor_image) {
            state.cursor_visible = cursor_image_is_visible(*cursor_image) ? 1 : 0;
        }
        return state;
    }

    // The window's own contents as 4-byte pixels, or null when the server refused.
    const std::uint8_t* read(const WindowState& state) {
        if (!connection.has_composite()) {
            return reader.read(window, 0, 0, state.width, state.height);
        }
        const NamedPixmap contents(connection.get(), window, pixmap);
        // The pixmap holds the border too.
        return reader.read(pixmap, state.border, state.border, state.width, state.height);
    }

    x11::Connection connection;
    x11::ImageReader reader;
    xcb_pixmap_t pixmap;  // one id, named and freed again in each capture
    xcb_window_t window = XCB_WINDOW_NONE;
    bool format_reported = false;
    FrameBufferPool pool;  // the frames' buffers
};

X11Capture::X11Capture(X11CaptureOptions options) : options_(std::move(options)) {
    const x11::SigpipeBlock sigpipe;
    connect();
}

X11Capture::~X11Capture() {
    const x11::SigpipeBlock sigpipe;
    session_.reset();
}

bool X11Capture::uses_shared_memory() const { return session_ && session_->reader.shared_memory(); }

void X11Capture::log(const std::string& line) const {
    if (options_.log) {
        options_.log(line);
    } else {
        log_line(line);
    }
}

void X11Capture::connect() {
    last_attempt_ = std::chrono::steady_clock::now();
    try {
        session_ = std::make_unique<Session>(options_);
    } catch (const x11::ConnectionLost& e) {
        if (!outage_reported_) {
            log(std::string("x11 capture: ") + e.what() + "; the game window counts as not found until it is reachable");
            outage_reported_ = true;
        }
        return;
    }
    if (outage_reported_) {
        log("x11 capture: connected to X display \"" + options_.display + "\"");
        outage_reported_ = false;
    }
}

Snapshot X11Capture::get_snapshot() {
    const x11::SigpipeBlock sigpipe;
    if (!session_) {
        if (std::chrono::steady_clock::now() - last_attempt_ < options_.reconnect_interval) {
            throw WindowNotFound();
        }
        connect();
        if (!session_) {
            throw WindowNotFound();
        }
    }
    try {
        return capture(*session_);
    } catch (const x11::ConnectionLost& e) {
        session_.reset();
        last_attempt_ = std::chrono::steady_clock::now();
        log("x11 capture: lost X display \"" + options_.display + "\" (" + e.what() +
            "); the game window counts as not found until the display is back");
        outage_reported_ = true;
        throw WindowNotFound();
    }
}

X11Capture::WindowState X11Capture::current_window(Session& session) {
    // The window we follow stays only while it exists with the title; then, or when none is
    // followed, one lookup (a game closed and started again is found on this capture).
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (session.window == XCB_WINDOW_NONE) {
            const xcb_window_t found = find_window(session.connection, options_.name);
            if (found == XCB_WINDOW_NONE) {
                throw WindowNotFound();
            }
            session.adopt(found);
        }
        if (std::optional<WindowState> state = session.probe(options_.name)) {
            return *state;
        }
        session.forget();
    }
    throw WindowNotFound();
}

Snapshot X11Capture::capture(Session& session) {
    session.connection.discard_events();
    // A second try covers a window resized or unmapped between its state and its pixels.
    for (int attempt = 0;; ++attempt) {
        const WindowState state = current_window(session);
        if (!state.viewable || state.width <= 0 || state.height <= 0) {
            throw WindowCaptureFailed();
        }
        if (!x11::is_bgrx(session.connection.setup(), state.depth, state.visual)) {
            if (!session.format_reported) {
                log("x11 capture: the game window's pixels (depth " + std::to_string(state.depth) +
                    ") cannot be read; only 24- and 32-bit true-colour windows can");
                session.format_reported = true;
            }
            throw WindowCaptureFailed();
        }
        if (const std::uint8_t* pixels = session.read(state)) {
            return Snapshot{build_frame_from_bgra(session.pool, pixels, state.width, state.height,
                                                  static_cast<std::size_t>(state.width) * 4),
                            state.cursor, state.cursor_visible};
        }
        if (attempt == 1) {
            throw WindowCaptureFailed();
        }
    }
}

}  // namespace vantor

#include "vantor_igt/capture/x11/x11_capture.h"

#include "vantor_core/log.h"
#include "vantor_igt/capture/frame_builder.h"
#include "vantor_igt/capture/x11/x11_connection.h"
#include "vantor_igt/capture/x11/x11_image.h"
#include "vantor_igt/capture/x11/x11_window_search.h"

#include <xcb/composite.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <poll.h>
#include <thread>
#include <vector>

namespace vantor {

namespace {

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

namespace {

// The requests that tell a followed window's state, sent with the capture's image requests.
struct ProbeCookies {
    x11::TitleCookies title;
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
};

// The requests that tell where the pointer is and whether it shows.
struct CursorCookies {
    xcb_query_pointer_cookie_t pointer;
    std::optional<xcb_xfixes_get_cursor_image_cookie_t> image;
};

// Searches for the game's window only when an event says one may have come, and at least this
// often in case one was missed (a window manager that renames without telling).
constexpr std::chrono::seconds RESEARCH_INTERVAL{1};
// The followed window's state is asked for only when its events say it changed, and at least
// this often all the same.
constexpr std::chrono::seconds PROBE_INTERVAL{1};

bool is_title(x11::Connection& connection, xcb_atom_t atom) {
    return atom == XCB_ATOM_WM_NAME || atom == connection.net_wm_name();
}

}  // namespace

// Everything that lives with one connection: the server's resources die with it.
struct X11Capture::Session {
    explicit Session(const X11CaptureOptions& options)
        : connection(options.display, options.reply_timeout),
          reader(connection, options.shared_memory),
          pixmap(xcb_generate_id(connection.get())) {
        // Windows made, mapped, reparented or destroyed on the screen, and the root's own
        // properties (the window manager's client list): while no game window is followed,
        // only these start a new search.
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(connection.get(), connection.root(), XCB_CW_EVENT_MASK, &mask);
        if (connection.has_xfixes()) {
            // A new cursor image (a program hiding the pointer sets an empty one) says so.
            xcb_xfixes_select_cursor_input(connection.get(), connection.root(),
                                           XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
            xfixes_first_event = xcb_get_extension_data(connection.get(), &xcb_xfixes_id)->first_event;
        }
    }
    ~Session() { forget(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The window is redirected for as long as we follow it: its contents then stay in a pixmap
    // of its own even where other windows cover it. Every screen recorder does the same. Its
    // own events (resized, mapped, unmapped, destroyed, moved into a frame, renamed) tell when
    // its state must be asked for again.
    void adopt(xcb_window_t found) {
        window = found;
        format_reported = false;
        last_state.reset();
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(connection.get(), window, XCB_CW_EVENT_MASK, &mask);
        if (connection.has_composite()) {
            xcb_composite_redirect_window(connection.get(), window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        }
    }

    void forget() {
        release_pixmap();
        if (window != XCB_WINDOW_NONE && connection.has_composite()) {
            // Unchecked: when the window is gone this fails harmlessly.
            xcb_composite_unredirect_window(connection.get(), window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        }
        window = XCB_WINDOW_NONE;
        last_state.reset();
        windows_changed = true;
    }

    // Reads the events that came since the last capture.
    void take_events() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection.get())) {
            note(*event);
            std::free(event);
        }
        connection.throw_if_failed();
    }

    // Waits until the server sends something, or `longest` passes, or the next search is due;
    // in any case for `shortest`. Events xcb has already read are taken first: the socket
    // would not show them.
    void wait_for_events(std::chrono::milliseconds shortest, std::chrono::milliseconds longest) {
        const auto started = std::chrono::steady_clock::now();
        while (xcb_generic_event_t* event = xcb_poll_for_queued_event(connection.get())) {
            note(*event);
            std::free(event);
        }
        if (!worth_searching()) {
            const auto until_search =
                std::chrono::ceil<std::chrono::milliseconds>(last_search + RESEARCH_INTERVAL - started);
            const auto wait = std::clamp(until_search, std::chrono::milliseconds(0), longest);
            pollfd socket{xcb_get_file_descriptor(connection.get()), POLLIN, 0};
            // An interrupted wait, or a failed one, ends early: the next capture sees what is there.
            (void)::poll(&socket, 1, static_cast<int>(wait.count()));
        }
        std::this_thread::sleep_until(started + shortest);
    }

    void note(const xcb_generic_event_t& event) {
        const std::uint8_t type = event.response_type & 0x7f;
        if (xfixes_first_event != 0 && type == xfixes_first_event + XCB_XFIXES_CURSOR_NOTIFY) {
            cursor_changed = true;
            return;
        }
        switch (type) {
        case XCB_CREATE_NOTIFY:
            windows_changed = true;
            return;
        case XCB_MAP_NOTIFY:
            windows_changed = true;
            follow_change(reinterpret_cast<const xcb_map_notify_event_t&>(event).window);
            return;
        case XCB_UNMAP_NOTIFY:
            follow_change(reinterpret_cast<const xcb_unmap_notify_event_t&>(event).window);
            return;
        case XCB_REPARENT_NOTIFY:
            windows_changed = true;
            follow_change(reinterpret_cast<const xcb_reparent_notify_event_t&>(event).window);
            return;
        case XCB_DESTROY_NOTIFY:
            windows_changed = true;
            follow_change(reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window);
            return;
        case XCB_CONFIGURE_NOTIFY: {
            const auto& configure = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
            // A move alone changes nothing we read.
            if (configure.window == window && last_state &&
                (configure.width != last_state->width || configure.height != last_state->height ||
                 configure.border_width != last_state->border)) {
                state_changed = true;
            }
            return;
        }
        case XCB_PROPERTY_NOTIFY: {
            const auto& property = reinterpret_cast<const xcb_property_notify_event_t&>(event);
            if (is_title(connection, property.atom) || property.atom == connection.net_client_list()) {
                windows_changed = true;
            }
            if (is_title(connection, property.atom)) follow_change(property.window);
            return;
        }
        default:
            return;  // errors of unchecked requests, and the rest
        }
    }

    void follow_change(xcb_window_t changed) {
        if (changed == window) state_changed = true;
    }

    // Whether a search may find what the last one did not.
    bool worth_searching() const {
        return windows_changed || std::chrono::steady_clock::now() - last_search >= RESEARCH_INTERVAL;
    }

    // Looks for the window anew, and hears from then on of every candidate's renaming.
    xcb_window_t search(const std::string& name) {
        windows_changed = false;
        last_search = std::chrono::steady_clock::now();
        const std::vector<xcb_window_t> candidates = x11::candidate_windows(connection);
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        for (const xcb_window_t candidate : candidates) {
            // Unchecked: a window that went away meanwhile gives an error event, dropped.
            if (candidate != window)
                xcb_change_window_attributes(connection.get(), candidate, XCB_CW_EVENT_MASK, &mask);
        }
        return x11::find_window(connection, name);
    }

    // Whether this capture asks for the window's state: after an event that may change it, for
    // a window just adopted, and once in a while in case an event was missed.
    bool needs_probe() const {
        return state_changed || !last_state || std::chrono::steady_clock::now() - last_probe >= PROBE_INTERVAL;
    }

    ProbeCookies send_probe(const std::string& name) {
        xcb_connection_t* c = connection.get();
        return ProbeCookies{x11::request_title(connection, window, name), xcb_get_window_attributes(c, window),
                            xcb_get_geometry(c, window)};
    }

    // The window's state from the probe's replies, or none when it is gone or has another
    // title now. The cursor is not part of it.
    std::optional<WindowState> receive_probe(const ProbeCookies& cookies, const std::string& name) {
        const bool titled = x11::title_reply_is(connection, cookies.title, name);
        const auto attributes = connection.reply<xcb_get_window_attributes_reply_t>(cookies.attributes.sequence);
        const auto geometry = connection.reply<xcb_get_geometry_reply_t>(cookies.geometry.sequence);
        state_changed = false;
        last_probe = std::chrono::steady_clock::now();
        if (!titled || !attributes || !geometry) {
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
        return state;
    }

    CursorCookies send_cursor() {
        CursorCookies cookies{xcb_query_pointer(connection.get(), window), std::nullopt};
        if (connection.has_xfixes() && cursor_changed) {
            cookies.image = xcb_xfixes_get_cursor_image(connection.get());
            cursor_changed = false;
        }
        return cookies;
    }

    // Where the pointer is, relative to the window's inside corner like a client area on
    // Windows, and whether it shows; into `state`.
    void receive_cursor(const CursorCookies& cookies, WindowState& state) {
        const auto pointer = connection.reply<xcb_query_pointer_reply_t>(cookies.pointer.sequence);
        if (cookies.image) {
            if (const auto image = connection.reply<xcb_xfixes_get_cursor_image_reply_t>(cookies.image->sequence)) {
                // A program that hides the pointer sets an empty cursor image: no pixel with alpha.
                cursor_visible = cursor_image_is_visible(*image) ? 1 : 0;
            }
        }
        state.cursor.reset();
        if (pointer && pointer->same_screen != 0 && pointer->win_x >= 0 && pointer->win_x < state.width &&
            pointer->win_y >= 0 && pointer->win_y < state.height) {
            state.cursor = Point{pointer->win_x, pointer->win_y};
        }
        state.cursor_visible = cursor_visible;
    }

    // The pixmap Composite names for the window's contents stays named from one capture to the
    // next, until the window's state changes (a resized or remapped window gets a new one).
    void name_pixmap() {
        release_pixmap();
        if (!connection.has_composite()) return;
        // Unchecked: when naming fails, reading the pixmap fails and says so.
        xcb_composite_name_window_pixmap(connection.get(), window, pixmap);
        pixmap_named = true;
    }

    void release_pixmap() {
        if (!pixmap_named) return;
        xcb_free_pixmap(connection.get(), pixmap);
        pixmap_named = false;
    }

    // Sends the requests for `areas` of the window's contents (the named pixmap holds the
    // border too, `border` pixels wide).
    std::vector<x11::ImageRequest> send_reads(const std::vector<cv::Rect>& areas, int border) {
        std::size_t bytes = 0;
        for (const cv::Rect& area : areas) bytes += static_cast<std::size_t>(area.area()) * 4;
        reader.start(bytes);
        std::vector<x11::ImageRequest> sent;
        sent.reserve(areas.size());
        for (const cv::Rect& area : areas) {
            sent.push_back(pixmap_named
                               ? reader.request(pixmap, border + area.x, border + area.y, area.width, area.height)
                               : reader.request(window, area.x, area.y, area.width, area.height));
        }
        return sent;
    }

    x11::Connection connection;
    x11::ImageReader reader;
    xcb_pixmap_t pixmap;  // one id, named anew when the window's state changes
    bool pixmap_named = false;
    std::uint8_t xfixes_first_event = 0;
    xcb_window_t window = XCB_WINDOW_NONE;
    std::optional<WindowState> last_state;  // of the followed window, at the last probe
    bool state_changed = false;             // an event since the last probe may matter
    std::chrono::steady_clock::time_point last_probe;
    bool windows_changed = true;  // an event since the last search may matter
    std::chrono::steady_clock::time_point last_search;
    bool cursor_changed = true;  // the cursor image changed since it was last read
    long cursor_visible = 1;
    bool format_reported = false;
    FrameBufferPool pool;  // the frames' buffers
};

X11Capture::X11Capture(X11CaptureOptions options)
    : options_(std::move(options)), sigpipe_(std::make_unique<x11::SigpipeHold>()) {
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
            log(std::string("x11 capture: ") + e.what() +
                "; the game window counts as not found until it is reachable");
            outage_reported_ = true;
        }
        return;
    }
    if (outage_reported_) {
        log("x11 capture: connected to X display \"" + options_.display + "\"");
        outage_reported_ = false;
    }
}

bool X11Capture::wait_for_window(std::chrono::milliseconds shortest, std::chrono::milliseconds longest) {
    if (!session_ || session_->window != XCB_WINDOW_NONE) return false;
    session_->wait_for_events(shortest, longest);
    return true;
}

Snapshot X11Capture::get_snapshot(const CaptureRequest& request) {
    sigpipe_->hold();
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
        return capture(*session_, request);
    } catch (const x11::ConnectionLost& e) {
        session_.reset();
        last_attempt_ = std::chrono::steady_clock::now();
        log("x11 capture: lost X display \"" + options_.display + "\" (" + e.what() +
            "); the game window counts as not found until the display is back");
        outage_reported_ = true;
        throw WindowNotFound();
    }
}

// What a capture's first round trip planned and brought back.
struct X11Capture::Round {
    bool cursor = false;                // the pointer was asked for
    bool parts = false;                 // the request's own reads, not the whole area
    std::optional<WindowState> before;  // the state at the last probe, for which the reads were planned
    std::vector<cv::Rect> planned;
    std::vector<x11::ImageRequest> reads;
    std::vector<const std::uint8_t*> pixels;  // one a read; null where a read was refused
    std::optional<WindowState> state;         // none: the window is gone or has another title now
};

Snapshot X11Capture::capture(Session& session, const CaptureRequest& request) {
    session.take_events();
    if (session.window == XCB_WINDOW_NONE) follow_found_window(session);
    Round round = first_round(session, request);
    if (!round.state) {
        round.state = follow_retitled_window(session, round.cursor);
        round.reads.clear();
    }
    const WindowState& state = *round.state;
    session.last_state = state;
    check_readable(session, state);
    if (read_as_planned(round)) return planned_snapshot(session, request, round);
    return whole_area_snapshot(session, state);
}

void X11Capture::follow_found_window(Session& session) {
    // Nothing is asked of the server until an event says a window may have come.
    if (!session.worth_searching()) throw WindowNotFound();
    const xcb_window_t found = session.search(options_.name);
    if (found == XCB_WINDOW_NONE) throw WindowNotFound();
    session.adopt(found);
}

X11Capture::Round X11Capture::first_round(Session& session, const CaptureRequest& request) {
    // One round trip: what is asked of the window's state (only when it may have changed), the
    // pointer (when wanted), and the pixels, for the size the window had at the last probe, go
    // out together. Only a window of another size, or one that went away, costs a second one.
    Round round;
    round.cursor = request.whole || request.cursor;
    round.before = session.last_state;
    const std::optional<WindowState>& before = round.before;
    const bool probing = session.needs_probe();
    round.parts = !request.whole && before && before->width == request.size.width &&
                  before->height == request.size.height;
    if (round.parts) {
        round.planned = request.reads();
    } else if (before) {
        round.planned = {cv::Rect(0, 0, before->width, before->height)};
    }
    const bool readable = before && before->viewable &&
                          x11::is_bgrx(session.connection.setup(), before->depth, before->visual);
    std::optional<ProbeCookies> probe;
    if (probing) probe = session.send_probe(options_.name);
    std::optional<CursorCookies> cursor_cookies;
    if (round.cursor) cursor_cookies = session.send_cursor();
    if (readable && !round.planned.empty()) {
        if (probing || !session.pixmap_named) session.name_pixmap();
        round.reads = session.send_reads(round.planned, before->border);
    }
    round.state = before;
    if (probe) round.state = session.receive_probe(*probe, options_.name);
    if (cursor_cookies && round.state) session.receive_cursor(*cursor_cookies, *round.state);
    // The last reply first: once it is in, the others are in xcb's buffer, so the wait costs one
    // wake-up a capture rather than one a reply.
    round.pixels.resize(round.reads.size());
    for (std::size_t i = round.reads.size(); i-- > 0;) round.pixels[i] = session.reader.collect(round.reads[i]);
    if (cursor_cookies && !round.state) {
        // The replies must be taken all the same; the window went away.
        WindowState ignored;
        session.receive_cursor(*cursor_cookies, ignored);
    }
    return round;
}

X11Capture::WindowState X11Capture::follow_retitled_window(Session& session, bool cursor) {
    // Gone, or renamed: follow whichever window has the title now.
    session.forget();
    const xcb_window_t found = session.search(options_.name);
    if (found == XCB_WINDOW_NONE) throw WindowNotFound();
    session.adopt(found);
    std::optional<WindowState> state = session.receive_probe(session.send_probe(options_.name), options_.name);
    if (!state) {
        session.forget();
        throw WindowNotFound();
    }
    if (cursor) session.receive_cursor(session.send_cursor(), *state);
    return *state;
}

void X11Capture::check_readable(Session& session, const WindowState& state) {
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
}

bool X11Capture::read_as_planned(const Round& round) {
    const WindowState& state = *round.state;
    return !round.reads.empty() && state.width == round.before->width && state.height == round.before->height &&
           state.border == round.before->border &&
           std::none_of(round.pixels.begin(), round.pixels.end(), [](const std::uint8_t* p) { return p == nullptr; });
}

Snapshot X11Capture::planned_snapshot(Session& session, const CaptureRequest& request, const Round& round) {
    const WindowState& state = *round.state;
    Snapshot snapshot{Frame(), state.cursor, state.cursor_visible, CaptureRequest::whole_area()};
    snapshot.bgr = take_frame(session.pool, state.width, state.height);
    for (std::size_t i = 0; i < round.planned.size(); ++i) {
        const std::size_t stride = static_cast<std::size_t>(round.planned[i].width) * 4;
        if (round.parts) {
            copy_requested_read(snapshot.bgr, request, i, round.pixels[i], stride);
        } else {
            copy_bgra_area(snapshot.bgr, round.planned[i], round.pixels[i], stride);
        }
    }
    if (round.parts) snapshot.read = request;
    return snapshot;
}

Snapshot X11Capture::whole_area_snapshot(Session& session, WindowState state) {
    // The size changed (or the window was just found, or its pixels were refused): the whole
    // area at its size now, read with a fresh look at its state. A second try covers a window
    // resized or unmapped between its state and its pixels.
    Snapshot snapshot{Frame(), state.cursor, state.cursor_visible, CaptureRequest::whole_area()};
    for (int attempt = 0; attempt < 2; ++attempt) {
        const ProbeCookies again = session.send_probe(options_.name);
        session.name_pixmap();
        const std::vector<x11::ImageRequest> read =
            session.send_reads({cv::Rect(0, 0, state.width, state.height)}, state.border);
        const std::optional<WindowState> now = session.receive_probe(again, options_.name);
        const std::uint8_t* bits = session.reader.collect(read.front());
        if (!now) {
            session.forget();
            throw WindowNotFound();
        }
        if (bits != nullptr && now->viewable && now->width == state.width && now->height == state.height &&
            now->border == state.border) {
            WindowState found = *now;
            found.cursor = state.cursor;
            found.cursor_visible = state.cursor_visible;
            session.last_state = found;
            snapshot.bgr = build_frame_from_bgra(session.pool, bits, now->width, now->height,
                                                 static_cast<std::size_t>(now->width) * 4);
            return snapshot;
        }
        if (!now->viewable || now->width <= 0 || now->height <= 0) break;
        state = *now;
    }
    session.last_state.reset();
    session.release_pixmap();
    throw WindowCaptureFailed();
}

}  // namespace vantor

#include "vantor_igt/capture/x11/x11_window_search.h"

#include <cstring>
#include <iterator>

namespace vantor::x11 {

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

}  // namespace

TitleCookies request_title(Connection& connection, xcb_window_t window, const std::string& name) {
    return {xcb_get_property(connection.get(), 0, window, connection.net_wm_name(), XCB_GET_PROPERTY_TYPE_ANY, 0,
                             title_words(name)),
            xcb_get_property(connection.get(), 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0,
                             title_words(name))};
}

bool title_reply_is(Connection& connection, const TitleCookies& cookies, const std::string& name) {
    // Both replies are taken even when the first says the window is gone, so none stays queued.
    const auto net_wm_name = connection.reply<xcb_get_property_reply_t>(cookies.net_wm_name.sequence);
    const auto wm_name = connection.reply<xcb_get_property_reply_t>(cookies.wm_name.sequence);
    return title_is(net_wm_name, wm_name, name);
}

std::vector<xcb_window_t> candidate_windows(Connection& connection) {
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

xcb_window_t find_window(Connection& connection, const std::string& name) {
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

}  // namespace vantor::x11

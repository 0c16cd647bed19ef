// Web origins as browsers send them in an Origin header, so that an origin configured by hand
// compares equal to what a browser sends for the same page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantor {

// "[livesplit_one] origins" value that admits a handshake from any origin.
inline constexpr const char* ANY_ORIGIN = "*";

// `text` as a browser sends it in an Origin header: scheme://host or scheme://host:port, the
// scheme and host in lower case, an IPv4 address in dotted decimal and an IPv6 one in its short
// form, the scheme's default port left out. A trailing "/" is allowed (an address copied from a
// browser has one). None when `text` is not such an origin: a path, a query, user
// information, a host that is empty or not ASCII (a browser sends punycode: xn--...), a port
// over 65535, or the opaque origin "null".
std::optional<std::string> browser_origin(std::string_view text);

}  // namespace vantor

// Who may take the LiveSplit One connection. The server listens on loopback, but any web page
// open in the runner's browser can reach loopback too: a page that connected would replace the
// timer's connection and stop load removal in the middle of a run. Browsers name the page in
// the handshake's Origin header, and the Host header names the address the page asked for, so
// the server admits a handshake only from LiveSplit One's own pages (or none: a native client
// sends no Origin) and only when it was addressed to loopback by its port.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor {

// The origins LiveSplit One's pages connect from: the web timer, and the desktop builds (a
// Tauri 2 app whose page is served by Tauri's own scheme: tauri://localhost on macOS and Linux,
// http://tauri.localhost on Windows, https://tauri.localhost on Windows with Tauri's https
// scheme and in Tauri 1's builds).
inline const std::vector<std::string> LIVESPLIT_ONE_ORIGINS = {
    "https://one.livesplit.org",
    "tauri://localhost",
    "http://tauri.localhost",
    "https://tauri.localhost",
};

// "[livesplit_one] origins" value that admits a handshake from any origin.
inline constexpr const char* ANY_ORIGIN = "*";

// `text` as a browser sends it in an Origin header: scheme://host or scheme://host:port, the
// scheme and host in lower case, an IPv4 address in dotted decimal and an IPv6 one in its short
// form, the scheme's default port left out. A trailing "/" is allowed (an address copied from a
// browser has one). None when `text` is not such an origin: a path, a query, user
// information, a host that is empty or not ASCII (a browser sends punycode: xn--...), a port
// over 65535, or the opaque origin "null".
std::optional<std::string> browser_origin(std::string_view text);

// What a handshake may do.
enum class Admission { admitted, wrong_origin, wrong_host };

// The handshake's headers that decide.
struct HandshakeHeaders {
    std::optional<std::string> origin;  // none: no Origin header
    std::optional<std::string> host;    // none: no Host header
    // More than one of either is refused: which one a browser meant cannot be told.
    std::size_t origin_count = 0;
    std::size_t host_count = 0;
};

class AdmissionRules {
public:
    // LiveSplit One's own origins and `extra` (each as browser_origin gives it, or ANY_ORIGIN)
    // for a server listening on `port`.
    AdmissionRules(const std::vector<std::string>& extra, int port);

    Admission check(const HandshakeHeaders& headers) const;
    bool any_origin() const { return any_origin_; }

    // The Host header values the server answers to: loopback by address or by the name
    // localhost (in any case), with the port; without it only for port 80, which browsers leave
    // out.
    bool loopback_host(std::string_view host) const;

private:
    std::vector<std::string> origins_;
    bool any_origin_ = false;
    int port_ = 0;
};

// A header's value as a log line may show it: printable ASCII, at most 100 characters.
std::string shown_header(std::string_view value);

// The lines about refused handshakes: a page that retries, or a flood of them, cannot flood the
// log. Each key (an origin, a host) gets at most one line per window; at most `capacity` keys
// are remembered at once, and once that many have had a line within the window, further keys
// get one line between them per window (overflow) and then none until keys age out.
class RefusalLines {
public:
    using Clock = std::chrono::steady_clock;
    enum class Verdict { line, overflow, quiet };

    explicit RefusalLines(std::size_t capacity = 64, Clock::duration window = std::chrono::minutes(1));

    Verdict note(const std::string& key, Clock::time_point now);
    std::size_t remembered() const { return last_line_.size(); }

private:
    std::size_t capacity_;
    Clock::duration window_;
    std::map<std::string, Clock::time_point> last_line_;
    std::optional<Clock::time_point> overflow_line_;
};

}  // namespace vantor

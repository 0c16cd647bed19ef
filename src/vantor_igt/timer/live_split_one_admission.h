// Who may take the LiveSplit One connection. The server listens on loopback, but any web page
// open in the runner's browser can reach loopback too: a page that connected would replace the
// timer's connection and stop load removal in the middle of a run. Browsers name the page in
// the handshake's Origin header, and the Host header names the address the page asked for, so
// the server admits a handshake only from LiveSplit One's own pages (or none: a native client
// sends no Origin) and only when it was addressed to loopback by its port.
#pragma once

#include "vantor_igt/timer/web_origin.h"

#include <cstddef>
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

}  // namespace vantor

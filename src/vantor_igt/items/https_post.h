// One HTTPS POST with a bearer key through libcurl, on the caller's thread, abandonable between
// waits. It knows nothing of the item service: the client says where, what and with which key.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace vantor {

// Requests run on a worker of their own, so the tracking loop never waits for them; the limits
// bound how long a hung service holds up the requests queued behind it.
inline constexpr long CONNECT_TIMEOUT_MS = 5000;
inline constexpr long TOTAL_TIMEOUT_MS = 15000;

struct RequestOptions {
    long connect_timeout_ms = CONNECT_TIMEOUT_MS;
    long total_timeout_ms = TOTAL_TIMEOUT_MS;
    // Certificates to trust instead of the system's store; empty: the system's store.
    std::string ca_file;
};

// Prepares the HTTPS client once for the whole process. Call it before any other thread
// starts; the client's constructor calls it too. Safe to call more than once.
void init_http();

// A request that did not get a reply: its message says why (libcurl's words, which may echo
// what was sent, so callers mask it before writing it anywhere).
class RequestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct HttpReply {
    long status = 0;
    std::string body;
};

// POSTs `body` as JSON to `url` with "Authorization: Bearer KEY", redirects not followed, the
// peer's certificate and name checked. `abandoned` is asked every 50 ms while the transfer is
// under way; once it says yes the request gives up. Throws RequestError.
HttpReply https_post(const std::string& url, const std::string& body, const std::string& bearer_key,
                     const RequestOptions& options, const std::function<bool()>& abandoned);

}  // namespace vantor

// A small HTTPS server on loopback for tests: it records every request it reads and can
// answer, stay silent, or present a certificate the client does not trust.
#pragma once

#include "support/frames.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vantor::testing {

// A private key and a self-signed certificate for 127.0.0.1 and localhost, made with the
// openssl command; the certificate file doubles as the only CA a client should trust.
struct Certificate {
    std::string cert_file;
    std::string key_file;
};
Certificate make_certificate(const TempDir& dir, const std::string& name);

struct RecordedRequest {
    std::string method;
    std::string target;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order received
    std::string body;

    // The values of every header called `name`, compared without regard to case.
    std::vector<std::string> header_values(const std::string& name) const;
};

class HttpsServer {
public:
    enum class Behaviour {
        reply,                  // answer every request with the set status and body
        hang_before_handshake,  // accept the connection, then say nothing at all
        hang_after_request,     // read the request, then never answer
    };

    explicit HttpsServer(Certificate certificate);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    int port() const { return port_; }
    // "https://127.0.0.1:PORT", without a trailing slash.
    std::string url() const;

    // Apply from the next connection on.
    void reply_with(int status, std::string body);
    void set_behaviour(Behaviour behaviour);
    void use_certificate(Certificate certificate);

    std::vector<RecordedRequest> requests() const;
    int connections() const { return connections_.load(); }

private:
    void serve();
    void handle(int fd);
    // Returns when the peer closes the connection, the server stops, or after a long while.
    void wait_for_close(int fd) const;

    mutable std::mutex mutex_;
    Certificate certificate_;
    Behaviour behaviour_ = Behaviour::reply;
    int status_ = 200;
    std::string reply_body_ = "{\"ok\": true}";
    std::vector<RecordedRequest> requests_;

    std::atomic<int> connections_{0};
    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    int port_ = 0;
    std::thread thread_;
};

// A loopback port held bound but not listening, so that connections to it are refused and
// no other program can take it meanwhile.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace vantor::testing

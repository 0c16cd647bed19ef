#include "support/https_server.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <memory>
#include <stdexcept>

namespace vantor::testing {

namespace {

struct SslCtxDeleter {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslDeleter {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

std::unique_ptr<SSL_CTX, SslCtxDeleter> make_context(const Certificate& certificate) {
    std::unique_ptr<SSL_CTX, SslCtxDeleter> ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx.get(), certificate.cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx.get(), certificate.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    return ctx;
}

// Reads one request: head up to the blank line, then Content-Length bytes of body.
bool read_request(SSL* ssl, RecordedRequest& request) {
    std::string data;
    char buffer[16384];
    std::size_t head_end = std::string::npos;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string head = data.substr(0, head_end);
    std::string body = data.substr(head_end + 4);

    std::size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const auto first_space = request_line.find(' ');
    const auto second_space = request_line.find(' ', first_space + 1);
    if (first_space == std::string::npos || second_space == std::string::npos) {
        return false;
    }
    request.method = request_line.substr(0, first_space);
    request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
    request.version = request_line.substr(second_space + 1);

    std::size_t content_length = 0;
    while (line_end != std::string::npos) {
        const std::size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        const std::string line =
            head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        const std::string name = line.substr(0, colon);
        const std::string value = trim(line.substr(colon + 1));
        request.headers.emplace_back(name, value);
        if (lower(name) == "content-length") {
            content_length = std::stoul(value);
        }
        if (lower(name) == "expect" && lower(value) == "100-continue") {
            const std::string go_on = "HTTP/1.1 100 Continue\r\n\r\n";
            SSL_write(ssl, go_on.data(), static_cast<int>(go_on.size()));
        }
    }
    while (body.size() < content_length) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        body.append(buffer, static_cast<std::size_t>(n));
    }
    request.body = body;
    return true;
}

}  // namespace

Certificate make_certificate(const TempDir& dir, const std::string& name) {
    Certificate certificate{dir.file(name + ".crt"), dir.file(name + ".key")};
    int status = -1;
    // RSA: with P-256 certificates, Wine's Schannel now and then found the certificate's own
    // signature invalid (CertGetCertificateChain error mask 0x8, CERT_TRUST_IS_NOT_SIGNATURE_VALID)
    // for one made fresh, most likely one whose ECDSA r or s is shorter than 32 bytes; the
    // program's own HTTPS does not depend on the key type.
    const std::string output = run_command(
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2"
        " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1,DNS:localhost"
        " -keyout '" +
            certificate.key_file + "' -out '" + certificate.cert_file + "' 2>&1",
        &status);
    if (status != 0) {
        throw std::runtime_error("openssl could not make a certificate: " + output);
    }
    return certificate;
}

std::vector<std::string> RecordedRequest::header_values(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers) {
        if (lower(key) == lower(name)) {
            values.push_back(value);
        }
    }
    return values;
}

HttpsServer::HttpsServer(Certificate certificate) : certificate_(std::move(certificate)) {
    // A client that gives up mid-reply must not kill the test program.
    std::signal(SIGPIPE, SIG_IGN);
    if (!make_context(certificate_)) {
        throw std::runtime_error("cannot load the test certificate " + certificate_.cert_file);
    }
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listen_fd_, 16) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        pipe2(stop_pipe_, O_CLOEXEC) != 0) {
        if (listen_fd_ >= 0) {
            close(listen_fd_);
        }
        throw std::runtime_error("cannot start the test HTTPS server");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

HttpsServer::~HttpsServer() {
    const char stop = 's';
    [[maybe_unused]] const auto written = write(stop_pipe_[1], &stop, 1);
    thread_.join();
    close(listen_fd_);
    close(stop_pipe_[0]);
    close(stop_pipe_[1]);
}

std::string HttpsServer::url() const { return "https://127.0.0.1:" + std::to_string(port_); }

void HttpsServer::reply_with(int status, std::string body) {
    const std::lock_guard lock(mutex_);
    status_ = status;
    reply_body_ = std::move(body);
}

void HttpsServer::set_behaviour(Behaviour behaviour) {
    const std::lock_guard lock(mutex_);
    behaviour_ = behaviour;
}

void HttpsServer::use_certificate(Certificate certificate) {
    const std::lock_guard lock(mutex_);
    certificate_ = std::move(certificate);
}

std::vector<RecordedRequest> HttpsServer::requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

void HttpsServer::serve() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            continue;
        }
        if (fds[1].revents != 0) {
            return;
        }
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        ++connections_;
        // A stalled client must not stall the server for good.
        timeval limit{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        handle(fd);
        close(fd);
    }
}

void HttpsServer::handle(int fd) {
    Behaviour behaviour{};
    Certificate certificate;
    {
        const std::lock_guard lock(mutex_);
        behaviour = behaviour_;
        certificate = certificate_;
    }
    if (behaviour == Behaviour::hang_before_handshake) {
        wait_for_close(fd);
        return;
    }
    const auto ctx = make_context(certificate);
    if (!ctx) {
        return;
    }
    const std::unique_ptr<SSL, SslDeleter> ssl(SSL_new(ctx.get()));
    SSL_set_fd(ssl.get(), fd);
    RecordedRequest request;
    if (SSL_accept(ssl.get()) != 1 || !read_request(ssl.get(), request)) {
        ERR_clear_error();
        return;
    }
    int status = 0;
    std::string body;
    {
        const std::lock_guard lock(mutex_);
        requests_.push_back(request);
        status = status_;
        body = reply_body_;
    }
    if (behaviour == Behaviour::hang_after_request) {
        wait_for_close(fd);
        return;
    }
    const std::string reply = "HTTP/1.1 " + std::to_string(status) + " Test\r\nContent-Type: application/json\r\n" +
                              "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    SSL_write(ssl.get(), reply.data(), static_cast<int>(reply.size()));
    SSL_shutdown(ssl.get());
    ERR_clear_error();
}

void HttpsServer::wait_for_close(int fd) const {
    char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (poll(fds, 2, 60000) <= 0 || fds[1].revents != 0) {
            return;
        }
        if (recv(fd, buffer, sizeof buffer, 0) <= 0) {
            return;
        }
    }
}

RefusingPort::RefusingPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd_ >= 0) {
            close(fd_);
        }
        throw std::runtime_error("cannot hold a loopback port");
    }
    port_ = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() { close(fd_); }

}  // namespace vantor::testing

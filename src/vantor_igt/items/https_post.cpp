#include "vantor_igt/items/https_post.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace vantor {

namespace {

struct CurlEasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct CurlMultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;

// How often a request under way looks whether it should give up (at shutdown).
constexpr int ABANDON_CHECK_MS = 50;

// The easy handle's transfer, driven here so that it can be abandoned between two waits of at
// most ABANDON_CHECK_MS; its own time limits still apply.
CURLcode perform(CURL* curl, const std::function<bool()>& abandoned) {
    const CurlMulti multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), curl) != CURLM_OK) {
        throw RequestError("cannot start an HTTP request");
    }
    // Removed on every way out, before the easy handle goes.
    const std::unique_ptr<CURLM, std::function<void(CURLM*)>> added(multi.get(), [curl](CURLM* m) {
        curl_multi_remove_handle(m, curl);
    });
    int running = 1;
    while (true) {
        if (const CURLMcode mc = curl_multi_perform(multi.get(), &running); mc != CURLM_OK) {
            throw RequestError(std::string("the HTTP client failed: ") + curl_multi_strerror(mc));
        }
        if (running == 0) break;
        if (abandoned()) throw RequestError("abandoned: the program is closing");
        if (const CURLMcode mc = curl_multi_poll(multi.get(), nullptr, 0, ABANDON_CHECK_MS, nullptr); mc != CURLM_OK) {
            throw RequestError(std::string("the HTTP client failed: ") + curl_multi_strerror(mc));
        }
    }
    int left = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == curl) return message->data.result;
    }
    return CURLE_RECV_ERROR;
}

void append_header(CurlList& headers, const std::string& header) {
    curl_slist* longer = curl_slist_append(headers.get(), header.c_str());
    if (longer == nullptr) {
        throw RequestError("cannot build the request headers");
    }
    // The longer list holds the old nodes: give up ownership of them without freeing them.
    (void)headers.release();
    headers.reset(longer);
}

std::size_t append_reply(char* data, std::size_t size, std::size_t count, void* reply) {
    static_cast<std::string*>(reply)->append(data, size * count);
    return size * count;
}

template <typename Value>
void set_option(CURL* curl, CURLoption option, Value value, CURLcode also_fine = CURLE_OK) {
    const CURLcode rc = curl_easy_setopt(curl, option, value);
    if (rc != CURLE_OK && rc != also_fine) {
        throw RequestError(std::string("cannot set up the request: ") + curl_easy_strerror(rc));
    }
}

}  // namespace

void init_http() {
    static std::once_flag once;
    std::call_once(once, [] {
        // A failure here shows again, with its message, on the first request.
        curl_global_init(CURL_GLOBAL_DEFAULT);
    });
}

HttpReply https_post(const std::string& url, const std::string& body, const std::string& bearer_key,
                     const RequestOptions& options, const std::function<bool()>& abandoned) {
    init_http();
    const CurlEasy curl(curl_easy_init());
    if (!curl) {
        throw RequestError("cannot start an HTTP request");
    }
    CurlList headers;
    append_header(headers, "Content-Type: application/json");
    append_header(headers, "Authorization: Bearer " + bearer_key);
    // No "Expect: 100-continue" round trip: every queued request waits for this one.
    append_header(headers, "Expect:");

    HttpReply reply;
    char error[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    set_option(c, CURLOPT_ERRORBUFFER, error);
    set_option(c, CURLOPT_URL, url.c_str());
    set_option(c, CURLOPT_PROTOCOLS_STR, "http,https");
    set_option(c, CURLOPT_POST, 1L);
    set_option(c, CURLOPT_POSTFIELDS, body.data());
    set_option(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    set_option(c, CURLOPT_HTTPHEADER, headers.get());
    set_option(c, CURLOPT_WRITEFUNCTION, append_reply);
    set_option(c, CURLOPT_WRITEDATA, &reply.body);
    // Redirects are not followed: a moved service is a failure the user should see, and the
    // bearer key goes to the configured address only.
    set_option(c, CURLOPT_FOLLOWLOCATION, 0L);
    // No signals: the request runs on the worker's thread beside others.
    set_option(c, CURLOPT_NOSIGNAL, 1L);
    set_option(c, CURLOPT_CONNECTTIMEOUT_MS, options.connect_timeout_ms);
    set_option(c, CURLOPT_TIMEOUT_MS, options.total_timeout_ms);
    set_option(c, CURLOPT_SSL_VERIFYPEER, 1L);
    set_option(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_file.empty()) {
        set_option(c, CURLOPT_CAINFO, options.ca_file.c_str());
        // Only these certificates: no directory of others either. A TLS library without CA
        // directories (Windows' Schannel) has none to switch off and says it is not built in.
        set_option(c, CURLOPT_CAPATH, static_cast<const char*>(nullptr), CURLE_NOT_BUILT_IN);
    }

    const CURLcode rc = perform(c, abandoned);
    if (rc != CURLE_OK) {
        throw RequestError(error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(rc)));
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

}  // namespace vantor

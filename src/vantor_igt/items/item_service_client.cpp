#include "vantor_igt/items/item_service_client.h"

#include "vantor_core/image_files.h"
#include "vantor_core/log.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace vantor {

namespace {

class RequestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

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
    const std::unique_ptr<CURLM, std::function<void(CURLM*)>> added(
        multi.get(), [curl](CURLM* m) { curl_multi_remove_handle(m, curl); });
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
    headers.release();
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

// Control bytes spelled out, so that a reply body or a message never breaks its line.
std::string one_line(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if ((byte < 0x20 && c != '\t') || byte == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

std::string item_body(const SlotKey& slot, const std::optional<Frame>& item_bgr,
                      const std::optional<Frame>& description_bgr) {
    std::string body = "{ \"container\": \"" + slot.container + "\", \"slot\": \"" + slot.slot + "\", \"item_jpg\": \"";
    if (item_bgr) {
        body += get_jpg_b64_buffer(*item_bgr, ITEM_PICTURE_MAX_HEIGHT);
    }
    body += "\", \"description_jpg\": \"";
    if (description_bgr) {
        body += get_jpg_b64_buffer(*description_bgr, ITEM_PICTURE_MAX_HEIGHT);
    }
    body += "\" }";
    return body;
}

std::string remove_items_body(const SlotKeySet& emptied_item_slots) {
    std::string body = "[";
    bool first = true;
    for (const SlotKey& key : emptied_item_slots) {
        body += first ? "" : ",";
        first = false;
        body += "[\"" + key.container + "\", \"" + key.slot + "\"]";
    }
    body += "]";
    return body;
}

}  // namespace

void init_http() {
    static std::once_flag once;
    std::call_once(once, [] {
        // A failure here shows again, with its message, on the first request.
        curl_global_init(CURL_GLOBAL_DEFAULT);
    });
}

std::string service_url(const std::string& base, const std::string& path) {
    std::size_t end = base.size();
    while (end > 0 && base[end - 1] == '/') --end;
    std::size_t start = 0;
    while (start < path.size() && path[start] == '/') ++start;
    return base.substr(0, end) + "/" + path.substr(start);
}

std::string masked_line(const std::string& line, const std::string& key) {
    // The key goes into the Authorization header and nowhere else, even when a server or an
    // error message echoes it.
    std::string out = one_line(line);
    if (key.empty()) return out;
    // Spelling out is byte by byte, so the key in the line is its spelled form now; the key
    // itself may also have come of spelling out.
    const std::vector<std::string> secrets = {key, one_line(key)};
    // Made of a character in neither form, the mask cannot make either with what stands beside
    // it: what is left between masks is the text as it was, where every occurrence is masked.
    std::string mask;
    for (const char c : std::string_view("*#~+=-_.:!?%")) {
        if (key.find(c) == std::string::npos && secrets[1].find(c) == std::string::npos) {
            mask = std::string(3, c);
            break;
        }
    }
    // With no such character (a key of all of them) the occurrences go without a mask, until
    // none is left: each round makes the line shorter.
    while (true) {
        std::vector<bool> secret(out.size(), false);
        bool found = false;
        for (const std::string& s : secrets) {
            // Overlapping occurrences: each byte is marked once.
            std::size_t marked = 0;
            for (std::size_t at = out.find(s); at != std::string::npos; at = out.find(s, at + 1)) {
                std::fill(secret.begin() + static_cast<std::ptrdiff_t>(std::max(at, marked)),
                          secret.begin() + static_cast<std::ptrdiff_t>(at + s.size()), true);
                marked = at + s.size();
                found = true;
            }
        }
        if (!found) return out;
        std::string masked;
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (!secret[i]) {
                masked += out[i];
            } else if (i == 0 || !secret[i - 1]) {
                masked += mask;
            }
        }
        out = std::move(masked);
    }
}

ItemServiceClient::ItemServiceClient(std::string api_url, std::optional<std::string> api_key,
                                     RequestOptions request_options)
    : api_url(std::move(api_url)), api_key(std::move(api_key)), request_options(std::move(request_options)) {
    init_http();
}

void ItemServiceClient::post_item(const SlotKey& slot, const std::optional<Frame>& item_bgr,
                                 const std::optional<Frame>& description_bgr) {
    // Copies: small, and they keep no captured frame alive while the request waits. A picture
    // without pixels has nothing to keep and goes as it is, to fail as it did.
    const auto keep = [](const std::optional<Frame>& picture) -> std::optional<Frame> {
        if (!picture || picture->empty()) return picture;
        return picture->clone();
    };
    std::optional<Frame> item_copy = keep(item_bgr);
    std::optional<Frame> description_copy = keep(description_bgr);
    requests_.submit("post_item " + slot.container + " " + slot.slot,
                         [this, slot, item = std::move(item_copy), description = std::move(description_copy)] {
                             send_item(slot, item, description);
                         });
}

void ItemServiceClient::post_remove_items(const SlotKeySet& emptied_item_slots) {
    requests_.submit("post_remove_items",
                         [this, emptied_item_slots] { send_remove_items(emptied_item_slots); });
}

void ItemServiceClient::send_item(const SlotKey& slot, const std::optional<Frame>& item_bgr,
                                 const std::optional<Frame>& description_bgr) const {
    try {
        const std::string reply = send(ITEM_PATH, item_body(slot, item_bgr, description_bgr));
        log_line(loggable("post_item " + slot.container + " " + slot.slot + " " + reply));
    } catch (const std::exception& e) {
        log_line(loggable(std::string("post_item failed: ") + e.what()));
    } catch (...) {
        log_line("post_item failed: unknown error");
    }
}

void ItemServiceClient::send_remove_items(const SlotKeySet& emptied_item_slots) const {
    try {
        const std::string reply = send(REMOVE_ITEMS_PATH, remove_items_body(emptied_item_slots));
        log_line(loggable("post_remove_items " + reply));
    } catch (const std::exception& e) {
        log_line(loggable(std::string("post_remove_items failed: ") + e.what()));
    } catch (...) {
        log_line("post_remove_items failed: unknown error");
    }
}

std::string ItemServiceClient::send(const std::string& path, const std::string& body) const {
    init_http();
    const CurlEasy curl(curl_easy_init());
    if (!curl) {
        throw RequestError("cannot start an HTTP request");
    }
    CurlList headers;
    append_header(headers, "Content-Type: application/json");
    append_header(headers, "Authorization: Bearer " + api_key.value_or(""));
    // No "Expect: 100-continue" round trip: every queued request waits for this one.
    append_header(headers, "Expect:");

    std::string reply;
    char error[CURL_ERROR_SIZE] = {};
    const std::string url = service_url(api_url, path);
    CURL* c = curl.get();
    set_option(c, CURLOPT_ERRORBUFFER, error);
    set_option(c, CURLOPT_URL, url.c_str());
    set_option(c, CURLOPT_PROTOCOLS_STR, "http,https");
    set_option(c, CURLOPT_POST, 1L);
    set_option(c, CURLOPT_POSTFIELDS, body.data());
    set_option(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    set_option(c, CURLOPT_HTTPHEADER, headers.get());
    set_option(c, CURLOPT_WRITEFUNCTION, append_reply);
    set_option(c, CURLOPT_WRITEDATA, &reply);
    // Redirects are not followed: a moved service is a failure the user should see, and the
    // bearer key goes to the configured address only.
    set_option(c, CURLOPT_FOLLOWLOCATION, 0L);
    // No signals: the request runs on the worker's thread beside others.
    set_option(c, CURLOPT_NOSIGNAL, 1L);
    set_option(c, CURLOPT_CONNECTTIMEOUT_MS, request_options.connect_timeout_ms);
    set_option(c, CURLOPT_TIMEOUT_MS, request_options.total_timeout_ms);
    set_option(c, CURLOPT_SSL_VERIFYPEER, 1L);
    set_option(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request_options.ca_file.empty()) {
        set_option(c, CURLOPT_CAINFO, request_options.ca_file.c_str());
        // Only these certificates: no directory of others either. A TLS library without CA
        // directories (Windows' Schannel) has none to switch off and says it is not built in.
        set_option(c, CURLOPT_CAPATH, static_cast<const char*>(nullptr), CURLE_NOT_BUILT_IN);
    }

    const CURLcode rc = perform(c, [this] { return requests_.abandoned(); });
    if (rc != CURLE_OK) {
        throw RequestError(error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(rc)));
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        throw RequestError("the item service replied with status " + std::to_string(status) + ": " + reply);
    }
    return reply;
}

}  // namespace vantor

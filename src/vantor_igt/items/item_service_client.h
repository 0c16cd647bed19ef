// The item service: the two HTTPS requests (an equipped item, the slots that turned empty), their
// bodies, and the one line each writes with its reply or failure, the API key masked.
#pragma once

#include "vantor_core/frame.h"
#include "vantor_core/slot_state.h"
#include "vantor_igt/items/https_post.h"
#include "vantor_igt/items/request_worker.h"
#include "vantor_igt/items/secret_mask.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace vantor {

// The item service's public base URL: scheme and host, no path, no trailing slash.
inline constexpr const char* DEFAULT_API_URL = "https://api.vantor.gg";

// At shutdown, how long the requests still under way or waiting may go on before they are
// abandoned.
inline constexpr int REQUEST_SHUTDOWN_GRACE_MS = 1000;

inline constexpr int ITEM_PICTURE_MAX_HEIGHT = 480;

inline const std::string ITEM_PATH = "/d2r/item";
inline const std::string REMOVE_ITEMS_PATH = "/d2r/remove-items";

// The request's address: `base` and `path` joined by exactly one slash, every other byte of
// the base URL kept as given (a base URL copied with a trailing slash is common; a service
// behind a router answers 404 to "//d2r/item").
std::string service_url(const std::string& base, const std::string& path);

class ItemServiceClient {
public:
    ItemServiceClient(std::string api_url, std::optional<std::string> api_key, RequestOptions request_options = {});
    virtual ~ItemServiceClient() = default;
    ItemServiceClient(const ItemServiceClient&) = delete;
    ItemServiceClient& operator=(const ItemServiceClient&) = delete;

    // Queue the request (copies of the pictures go with it) and return at once. Never fail to
    // the caller: the worker writes one line with the reply or the failure.
    virtual void post_item(const SlotKey& slot, const std::optional<Frame>& item_bgr,
                           const std::optional<Frame>& description_bgr);
    virtual void post_remove_items(const SlotKeySet& emptied_item_slots);

    // Shutdown: let the queued requests go on for up to `grace_ms`, then abandon them.
    void finish_requests(int grace_ms = REQUEST_SHUTDOWN_GRACE_MS) { requests_.finish(grace_ms); }

    // Any thread: where later requests go and with which key, as Settings changed them; a
    // request already queued goes where it was queued for.
    void set_target(std::string api_url, std::optional<std::string> api_key);

    const RequestOptions request_options;

private:
    struct Target {
        std::string api_url;
        std::optional<std::string> api_key;
    };
    using TargetPtr = std::shared_ptr<const Target>;

    // The requests as the worker sends them: encode, send, read, write one line.
    void send_item(const Target& target, const SlotKey& slot, const std::optional<Frame>& item_bgr,
                   const std::optional<Frame>& description_bgr) const;
    void send_remove_items(const Target& target, const SlotKeySet& emptied_item_slots) const;
    // POSTs `body` to the service's `path`; returns the reply body of a 2xx status, throws on
    // any failure.
    std::string send(const Target& target, const std::string& path, const std::string& body) const;
    static std::string loggable(const Target& target, const std::string& line) {
        return masked_line(line, target.api_key.value_or(""));
    }

    // Replaced whole by set_target, read when a request is queued.
    std::atomic<TargetPtr> target_;

    // Last, so that its thread ends before the fields its requests read go away.
    RequestWorker requests_;
};

}  // namespace vantor

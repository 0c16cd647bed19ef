#include "vantor_igt/items/item_service_client.h"

#include "vantor_core/image_files.h"
#include "vantor_core/json_text.h"
#include "vantor_core/log.h"

namespace vantor {

namespace {

// The bodies keep the layout the service has always been sent: the item object with a space
// inside its braces, and no space between the pairs of the removal list. Within those,
// to_json_line writes the values (", " between items, ": " after keys).
std::string item_body(const SlotKey& slot, const std::optional<Frame>& item_bgr,
                      const std::optional<Frame>& description_bgr) {
    Json body;
    body["container"] = slot.container;
    body["slot"] = slot.slot;
    body["item_jpg"] = item_bgr ? get_jpg_b64_buffer(*item_bgr, ITEM_PICTURE_MAX_HEIGHT) : "";
    body["description_jpg"] = description_bgr ? get_jpg_b64_buffer(*description_bgr, ITEM_PICTURE_MAX_HEIGHT) : "";
    const std::string line = to_json_line(body);
    return "{ " + line.substr(1, line.size() - 2) + " }";
}

std::string remove_items_body(const SlotKeySet& emptied_item_slots) {
    std::string body = "[";
    for (const SlotKey& key : emptied_item_slots) {
        if (body.size() > 1) body += ",";
        body += to_json_line(Json::array({key.container, key.slot}));
    }
    return body + "]";
}

}  // namespace

std::string service_url(const std::string& base, const std::string& path) {
    std::size_t end = base.size();
    while (end > 0 && base[end - 1] == '/') --end;
    std::size_t start = 0;
    while (start < path.size() && path[start] == '/') ++start;
    return base.substr(0, end) + "/" + path.substr(start);
}

ItemServiceClient::ItemServiceClient(std::string api_url, std::optional<std::string> api_key,
                                     RequestOptions request_options)
    : request_options(std::move(request_options)),
      target_(std::make_shared<const Target>(Target{std::move(api_url), std::move(api_key)})) {
    init_http();
}

void ItemServiceClient::set_target(std::string api_url, std::optional<std::string> api_key) {
    target_.store(std::make_shared<const Target>(Target{std::move(api_url), std::move(api_key)}));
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
                     [this, target = target_.load(), slot, item = std::move(item_copy),
                      description = std::move(description_copy)] { send_item(*target, slot, item, description); });
}

void ItemServiceClient::post_remove_items(const SlotKeySet& emptied_item_slots) {
    requests_.submit("post_remove_items", [this, target = target_.load(), emptied_item_slots] {
        send_remove_items(*target, emptied_item_slots);
    });
}

void ItemServiceClient::send_item(const Target& target, const SlotKey& slot, const std::optional<Frame>& item_bgr,
                                  const std::optional<Frame>& description_bgr) const {
    try {
        const std::string reply = send(target, ITEM_PATH, item_body(slot, item_bgr, description_bgr));
        log_line(loggable(target, "post_item " + slot.container + " " + slot.slot + " " + reply));
    } catch (const std::exception& e) {
        log_line(loggable(target, std::string("post_item failed: ") + e.what()));
    } catch (...) {
        log_line("post_item failed: unknown error");
    }
}

void ItemServiceClient::send_remove_items(const Target& target, const SlotKeySet& emptied_item_slots) const {
    try {
        const std::string reply = send(target, REMOVE_ITEMS_PATH, remove_items_body(emptied_item_slots));
        log_line(loggable(target, "post_remove_items " + reply));
    } catch (const std::exception& e) {
        log_line(loggable(target, std::string("post_remove_items failed: ") + e.what()));
    } catch (...) {
        log_line("post_remove_items failed: unknown error");
    }
}

std::string ItemServiceClient::send(const Target& target, const std::string& path, const std::string& body) const {
    const HttpReply reply = https_post(service_url(target.api_url, path), body, target.api_key.value_or(""),
                                       request_options, [this] { return requests_.abandoned(); });
    if (reply.status < 200 || reply.status > 299) {
        throw RequestError("the item service replied with status " + std::to_string(reply.status) + ": " + reply.body);
    }
    return reply.body;
}

}  // namespace vantor

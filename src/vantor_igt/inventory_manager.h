// Turns the frames of the game window into reports to the item service: the per-frame state
// of the equipment panel, the calibration it is read against, and the two HTTPS requests.
#pragma once

#include "vantor_core/inventory_calibration.h"
#include "vantor_core/inventory_detection.h"
#include "vantor_core/utils.h"
#include "vantor_igt/request_worker.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace vantor {

// Requests run on a worker of their own, so the tracking loop never waits for them; the limits
// bound how long a hung service holds up the requests queued behind it.
inline constexpr long CONNECT_TIMEOUT_MS = 5000;
inline constexpr long TOTAL_TIMEOUT_MS = 15000;
// At shutdown, how long the requests still under way or waiting may go on before they are
// abandoned.
inline constexpr int REQUEST_SHUTDOWN_GRACE_MS = 1000;

inline constexpr int ITEM_PICTURE_MAX_HEIGHT = 480;

inline const std::string ITEM_PATH = "/d2r/item";
inline const std::string REMOVE_ITEMS_PATH = "/d2r/remove-items";
inline const std::string CALIBRATION_IMAGE = "inventory_calibration.jpg";

struct RequestOptions {
    long connect_timeout_ms = CONNECT_TIMEOUT_MS;
    long total_timeout_ms = TOTAL_TIMEOUT_MS;
    // Certificates to trust instead of the system's store; empty: the system's store.
    std::string ca_file;
};

// Prepares the HTTPS client once for the whole process. Call it before any other thread
// starts; the InventoryManager constructor calls it too. Safe to call more than once.
void init_http();

// The slot under the cursor and whether its description was missing; none when the hover
// test did not run or found no slot.
using HoverState = std::optional<std::pair<SlotKey, bool>>;

class InventoryManager {
public:
    InventoryManager(std::string api_url, std::optional<std::string> api_key,
                     std::shared_ptr<const Calibration> calibration = nullptr,
                     RequestOptions request_options = {});
    virtual ~InventoryManager() = default;
    InventoryManager(const InventoryManager&) = delete;
    InventoryManager& operator=(const InventoryManager&) = delete;

    // Tracking thread only. True when `bgr` has the shape of the current record; also kept
    // in `calibrated`.
    bool check_calibration(const Frame& bgr);

    // Tracking thread only. The slots of `bgr` that turned empty since the latest frame with
    // the inventory open; posts them when there are any.
    SlotKeySet get_emptied_item_slots(const Frame& bgr);

    // Tracking thread only. One frame: removal and item requests as the panel's state calls
    // for them. Keeps to one calibration record for the whole frame.
    virtual void handle_frame(const Frame& bgr, const Cursor& cursor, long cursor_visible);

    // Main thread. Measures a new record on `bgr`, puts it in place at once, and writes the
    // calibration image (the record's rects outlined on a copy) into `directory`, the working
    // directory when empty. Returns true; throws ImageError when the image cannot be written,
    // with the new record already in place, so that the caller does not store it.
    bool calibrate(const Frame& bgr, const std::filesystem::path& directory = {});

    // Queue the request on `item_requests` (copies of the pictures go with it) and return at
    // once. Never fail to the caller: the worker writes one line with the reply or the failure.
    virtual void post_item(const SlotKey& slot, const std::optional<Frame>& item_bgr,
                           const std::optional<Frame>& description_bgr);
    virtual void post_remove_items(const SlotKeySet& emptied_item_slots);

    // Wait until every queued request has been sent or dropped.
    void wait_for_requests() { item_requests.wait_idle(); }
    // Shutdown: let the queued requests go on for up to `grace_ms`, then abandon them.
    void finish_requests(int grace_ms = REQUEST_SHUTDOWN_GRACE_MS) { item_requests.finish(grace_ms); }

    const std::string api_url;
    const std::optional<std::string> api_key;
    const RequestOptions request_options;

    // Replaced whole by `calibrate` on the main thread, read by the tracking thread.
    std::atomic<std::shared_ptr<const Calibration>> calibration;

    // Per-frame state, tracking thread only.
    std::optional<bool> calibrated;
    std::optional<Frame> prev_bgr;
    bool prev_inventory_open = false;
    SlotKeySet prev_empty_slots;
    HoverState prev_hover_state;

private:
    // The requests as the worker sends them: encode, send, read, write one line.
    void send_item(const SlotKey& slot, const std::optional<Frame>& item_bgr,
                   const std::optional<Frame>& description_bgr) const;
    void send_remove_items(const SlotKeySet& emptied_item_slots) const;
    bool check_calibration(const Calibration* record, const Frame& bgr);
    SlotKeySet get_emptied_item_slots(const Calibration& record, const Frame& bgr);
    // POSTs `body` to api_url + path; returns the reply body, throws on any failure.
    std::string send(const std::string& path, const std::string& body) const;
    // `line` as it may be written: the API key masked, the line kept on one line.
    std::string loggable(const std::string& line) const;

    DescriptionScratch description_scratch_;  // the tracking thread's

public:
    // Last, so that its thread ends before the fields its requests read go away.
    RequestWorker item_requests;
};

}  // namespace vantor

// Item tracking as the program wires it: the item service client, the panel tracker that reports
// to it with the calibration kept from one run to the next, and Calibrate.
#pragma once

#include "vantor_core/frame.h"
#include "vantor_igt/config/setting.h"
#include "vantor_igt/items/calibration_store.h"
#include "vantor_igt/items/item_service_client.h"
#include "vantor_igt/items/panel_tracker.h"
#include "vantor_igt/tracking/frame_consumer.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantor {

// What Calibrate did: whether a record was stored, one sentence for the user, and the frame
// with the measured rectangles outlined (none when nothing was measured).
struct CalibrationOutcome {
    bool stored = false;
    std::string message;
    Frame picture;
};

struct ItemTrackingOptions {
    std::filesystem::path calibration_path = CALIBRATION_FILE;
    std::filesystem::path calibration_image_dir;  // empty: the working directory
    RequestOptions request_options;
};

class ItemTracking {
public:
    // Loads the calibration file (a file that cannot be read gives one line and no
    // calibration; the file is left as it is) and makes the item service client and the panel
    // tracker. Starts nothing.
    ItemTracking(std::string api_url, std::optional<std::string> api_key, ItemTrackingOptions options = {});
    ItemTracking(const ItemTracking&) = delete;
    ItemTracking& operator=(const ItemTracking&) = delete;

    // What the tracking loop hands its frames to: the panel tracker, active while an API key is
    // set; without one the loop removes loads alone.
    FrameConsumer* frame_consumer() { return &consumer_; }
    // Window thread: the item service and key from now on (Settings saved them); tracking
    // starts or stops with the key. Requests already queued go where they were queued for.
    void set_service(std::string api_url, std::optional<std::string> api_key);
    // Window thread: whether the picture comes from a capture device, which gives no game
    // cursor to point at an item with: item tracking is off meanwhile, whatever the key.
    void set_device_picture(bool device);
    // Settings saved: a new service or key, as set_service; the capture's source, as
    // set_device_picture.
    std::vector<std::string> apply(const Settings& before, const Settings& after);
    // Whether item tracking runs (an API key is set, and the picture is the game window's).
    bool tracking() const { return has_key_.load() && !device_picture_.load(); }
    // Main thread: measures a new calibration on `frame`, a whole frame of the game (null:
    // nothing captured yet, and nothing is measured), and stores it. A failure gives one line.
    CalibrationOutcome calibrate(const std::shared_ptr<const Frame>& frame);
    // The record in force; null: not calibrated.
    std::shared_ptr<const Calibration> calibration() const { return panel_->calibration.load(); }
    // "Calibrated for 1920 x 1080 on 2026-12-18" (the day its file was written, local time), or
    // "Not calibrated".
    std::string calibration_state() const;

private:
    // The panel tracker while a key is set. A start after a pause forgets what it saw before.
    class Consumer final : public FrameConsumer {
    public:
        explicit Consumer(ItemTracking& owner) : owner_(owner) {}
        CaptureNeeds capture_needs(cv::Size size) const override;
        void handle_frame(const Frame& bgr, const Cursor& cursor, long cursor_visible, bool whole_frame) override;
        void finish() override;
        bool active() const override { return owner_.tracking(); }

    private:
        ItemTracking& owner_;
        unsigned seen_starts_ = 0;  // the tracking thread's
    };

    std::atomic<bool> has_key_;
    std::atomic<bool> device_picture_{false};
    std::atomic<unsigned> starts_{0};  // how often Settings started tracking anew
    ItemTrackingOptions options_;
    // The client first: the tracker reports to it.
    const std::unique_ptr<ItemServiceClient> service_;
    const std::unique_ptr<PanelTracker> panel_;
    Consumer consumer_{*this};
};

}  // namespace vantor

// The equipment panel, frame by frame: whether a frame matches the calibration, whether the
// inventory is open, which slots turned empty and which equipped item the cursor points at; and
// the decision to report them to the item service.
#pragma once

#include "vantor_core/description_locator.h"
#include "vantor_core/frame.h"
#include "vantor_core/inventory_calibration.h"
#include "vantor_core/slot_state.h"
#include "vantor_igt/items/item_service_client.h"
#include "vantor_igt/tracking/frame_consumer.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantor {

inline const std::string CALIBRATION_IMAGE = "inventory_calibration.jpg";

class PanelTracker : public FrameConsumer {
public:
    // Reports go to `service`, which must outlive the tracker.
    explicit PanelTracker(ItemServiceClient& service, std::shared_ptr<const Calibration> calibration = nullptr);
    PanelTracker(const PanelTracker&) = delete;
    PanelTracker& operator=(const PanelTracker&) = delete;

    // Tracking thread only. What the next frame's analysis reads of a client area of `size`:
    // nothing without a record made for that size; the title strip while the inventory stays
    // closed; the whole frame once it shows open (the slot states, the hovered slot, the
    // description, and the item's picture from the frame before).
    CaptureNeeds capture_needs(cv::Size size) const override;

    // Tracking thread only. One frame: removal and item requests as the panel's state calls
    // for them. Frames of another shape than the record's are ignored. Keeps to one calibration
    // record for the whole frame. A frame that is not `whole_frame` holds only what
    // capture_needs asked for: it is read for the title strip alone, and when that shows the
    // inventory open, the frame is left for the next, whole one to decide.
    void handle_frame(const Frame& bgr, const Cursor& cursor, long cursor_visible, bool whole_frame = true) override;
    // Tracking thread, when the loop ends: waits about a second at most for the item requests.
    void finish() override;
    // Tracking thread: forgets the frames seen so far, as after a start, so that frames from
    // before a pause in the tracking (Settings switched it off) are compared with nothing.
    void forget_previous();

    // Main thread. Measures a new record on `bgr`, puts it in place at once, and writes the
    // calibration image (the record's rects outlined on a copy) into `directory`, the working
    // directory when empty. Returns that image; throws ImageError when it cannot be written,
    // with the new record already in place, so that the caller does not store it.
    Frame calibrate(const Frame& bgr, const std::filesystem::path& directory = {});

    // Replaced whole by `calibrate` on the main thread, read by the tracking thread.
    std::atomic<std::shared_ptr<const Calibration>> calibration;

private:
    // The slot under the cursor and whether its description was missing.
    using HoverState = std::optional<std::pair<SlotKey, bool>>;

    // Posts the slots of `bgr` that turned empty since the latest frame with the inventory open.
    void report_emptied_slots(const Calibration& record, const Frame& bgr);

    ItemServiceClient& service_;
    // The tracking thread's, from one calibrated frame to the next.
    std::optional<Frame> prev_bgr_;
    bool prev_inventory_open_ = false;
    SlotKeySet prev_empty_slots_;
    HoverState prev_hover_state_;
    bool open_on_parts_ = false;  // a frame of parts showed the inventory open
    DescriptionScratch description_scratch_;
};

}  // namespace vantor

#include "vantor_igt/items/panel_tracker.h"

#include "vantor_core/image_files.h"

namespace vantor {

PanelTracker::PanelTracker(ItemServiceClient& service, std::shared_ptr<const Calibration> calibration)
    : calibration(std::move(calibration)), service_(service) {}

void PanelTracker::report_emptied_slots(const Calibration& record, const Frame& bgr) {
    SlotKeySet current = get_empty_item_slots(record, bgr);
    SlotKeySet emptied;
    for (const SlotKey& key : current) {
        if (!prev_empty_slots_.contains(key)) emptied.insert(key);
    }
    if (!emptied.empty()) service_.post_remove_items(emptied);
    prev_empty_slots_ = std::move(current);
}

void PanelTracker::forget_previous() {
    prev_bgr_.reset();
    prev_inventory_open_ = false;
    prev_empty_slots_.clear();
    prev_hover_state_.reset();
    open_on_parts_ = false;
}

CaptureNeeds PanelTracker::capture_needs(cv::Size size) const {
    const std::shared_ptr<const Calibration> record = calibration.load();
    if (record == nullptr || !record->shape || *record->shape != Shape{size.height, size.width, 3}) return {};
    if (prev_inventory_open_ || open_on_parts_) return {true, {}};
    return {false, {region_of(record->inventory_text_rect, size)}};
}

void PanelTracker::handle_frame(const Frame& bgr, const Cursor& cursor, long cursor_visible, bool whole_frame) {
    // One record for the whole frame, whatever `calibrate` publishes meanwhile.
    const std::shared_ptr<const Calibration> record = calibration.load();
    if (record == nullptr || !record->shape || *record->shape != shape_of(bgr)) return;
    const bool open = is_inventory_open(*record, bgr);
    if (!whole_frame) {
        // The title strip is all this frame holds. Closed, it decides what a whole frame would:
        // no hover test ran (none runs after a closed frame) and no picture is kept.
        open_on_parts_ = open;
        if (!open) {
            prev_hover_state_.reset();
            prev_bgr_.reset();
            prev_inventory_open_ = false;
        }
        return;
    }
    open_on_parts_ = false;
    if (open) report_emptied_slots(*record, bgr);

    HoverState hover_state;
    if (cursor && cursor_visible != 0 && prev_inventory_open_) {
        if (const std::optional<HoveredSlot> hovered = get_hovered_item_slot(*record, bgr, cursor)) {
            const std::optional<Rect> description_rect = get_item_description_rect(bgr, *cursor, description_scratch_);
            hover_state = HoverState{{hovered->key, !description_rect}};
            if (hover_state != prev_hover_state_ && description_rect && !prev_empty_slots_.contains(hovered->key)) {
                // The item as it looked before the description could cover part of it.
                std::optional<Frame> item_bgr;
                if (prev_bgr_) item_bgr = get_image_rect(*prev_bgr_, hovered->rect);
                service_.post_item(hovered->key, item_bgr, get_image_rect(bgr, *description_rect));
            }
        }
    }

    prev_hover_state_ = std::move(hover_state);
    prev_bgr_ = bgr;
    prev_inventory_open_ = open;
}

Frame PanelTracker::calibrate(const Frame& bgr, const std::filesystem::path& directory) {
    auto record = std::make_shared<const Calibration>(measure_calibration(bgr));
    calibration.store(record);

    Frame image = bgr.clone();
    draw_rect(image, record->inventory_rect);
    draw_rect(image, record->inventory_text_rect);
    draw_rect(image, record->swap_primary_rect);
    draw_rect(image, record->swap_secondary_rect);
    for (const auto& [name, rect] : record->item_slot_rects) draw_rect(image, rect);
    for (const auto& [name, rect] : record->empty_item_slot_rects) draw_rect(image, rect);
    save_bgr(image, directory.empty() ? CALIBRATION_IMAGE : (directory / CALIBRATION_IMAGE).string());
    return image;
}

void PanelTracker::finish() { service_.finish_requests(); }

}  // namespace vantor

#include "vantor_igt/items/item_tracking.h"

#include "vantor_core/local_time.h"
#include "vantor_core/log.h"
#include "vantor_igt/capture/capture_settings.h"
#include "vantor_igt/items/item_settings.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <utility>

namespace vantor {

namespace {

std::shared_ptr<const Calibration> load_or_report(const std::filesystem::path& path) {
    try {
        return load_calibration(path);
    } catch (const std::exception& e) {
        log_line(std::string(e.what()) + "; starting uncalibrated (press Calibrate to measure anew)");
        return nullptr;
    }
}

}  // namespace

ItemTracking::ItemTracking(std::string api_url, std::optional<std::string> api_key, ItemTrackingOptions options)
    : has_key_(api_key && !api_key->empty()),
      options_(std::move(options)),
      service_(std::make_unique<ItemServiceClient>(std::move(api_url), std::move(api_key), options_.request_options)),
      panel_(std::make_unique<PanelTracker>(*service_, load_or_report(options_.calibration_path))) {}

void ItemTracking::set_service(std::string api_url, std::optional<std::string> api_key) {
    const bool has_key = api_key && !api_key->empty();
    service_->set_target(std::move(api_url), std::move(api_key));
    const bool was_tracking = tracking();
    has_key_ = has_key;
    if (tracking() && !was_tracking) ++starts_;
}

void ItemTracking::set_device_picture(bool device) {
    if (device == device_picture_.load()) return;
    const bool was_tracking = tracking();
    device_picture_ = device;
    if (tracking() && !was_tracking) ++starts_;
    if (device && has_key_.load()) {
        log_line(
            "Item tracking is off while the picture comes from a capture device: it has no game cursor to point "
            "at an item with");
    }
}

std::vector<std::string> ItemTracking::apply(const Settings& before, const Settings& after) {
    set_device_picture(after.get(CAPTURE_SOURCE) == CaptureSource::device);
    for (const SettingBase* setting : ITEM_SETTINGS) {
        if (!before.same(after, *setting)) {
            set_service(after.get(API_URL), after.get(API_KEY));
            break;
        }
    }
    return {};
}

CaptureNeeds ItemTracking::Consumer::capture_needs(cv::Size size) const {
    return active() ? owner_.panel_->capture_needs(size) : CaptureNeeds{};
}

void ItemTracking::Consumer::handle_frame(const Frame& bgr, const Cursor& cursor, long cursor_visible,
                                          bool whole_frame) {
    if (!active()) return;
    if (const unsigned starts = owner_.starts_.load(); starts != seen_starts_) {
        owner_.panel_->forget_previous();
        seen_starts_ = starts;
    }
    owner_.panel_->handle_frame(bgr, cursor, cursor_visible, whole_frame);
}

void ItemTracking::Consumer::finish() { owner_.panel_->finish(); }

CalibrationOutcome ItemTracking::calibrate(const std::shared_ptr<const Frame>& frame) {
    if (!frame) {
        return {false, "No picture of the game yet: nothing was measured.", Frame()};
    }
    try {
        Frame outlined = panel_->calibrate(*frame, options_.calibration_image_dir);
        save_calibration(*panel_->calibration.load(), options_.calibration_path);
        return {true,
                "Calibrated and stored in " + options_.calibration_path.filename().string() +
                    ". Check that the red rectangles outline the inventory, its title, the weapon-set "
                    "tabs and every equipment slot.",
                std::move(outlined)};
    } catch (const std::exception& e) {
        const std::string line = std::string("Calibration failed: ") + e.what();
        log_line(line);
        return {false, line, Frame()};
    }
}

std::string ItemTracking::calibration_state() const {
    const auto record = calibration();
    if (!record) return "Not calibrated";
    std::string text = "Calibrated";
    if (record->shape) {
        text += " for " + std::to_string((*record->shape)[1]) + " x " + std::to_string((*record->shape)[0]);
    }
    std::error_code error;
    const auto written = std::filesystem::last_write_time(options_.calibration_path, error);
    if (!error) {
        const std::time_t when =
            std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::system_clock::duration>(
                std::chrono::file_clock::to_sys(written)));
        char day[16];
        if (const auto local = local_tm(when); local && std::strftime(day, sizeof day, "%Y-%m-%d", &*local) > 0) {
            text += std::string(" on ") + day;
        }
    }
    return text;
}

}  // namespace vantor

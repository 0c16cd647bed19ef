#include "vantor_igt/capture/window_capture.h"

#include "vantor_core/image_files.h"

namespace vantor {

namespace {

class ReplayCapture final : public WindowCapture {
public:
    explicit ReplayCapture(std::filesystem::path image) : image_(std::move(image)) {}

    // Read anew on every call, so a replaced file shows on the next capture.
    Snapshot get_snapshot(const CaptureRequest&) override {
        return Snapshot{load_bgr(image_.string()), std::nullopt, 1, CaptureRequest::whole_area()};
    }

private:
    const std::filesystem::path image_;
};

}  // namespace

std::unique_ptr<WindowCapture> make_replay_capture(std::filesystem::path image) {
    return std::make_unique<ReplayCapture>(std::move(image));
}

}  // namespace vantor

#include "vantor_igt/window_capture.h"

namespace vantor {

namespace {

class ReplayCapture final : public WindowCapture {
public:
    // Read anew on every call, so a replaced file shows on the next capture.
    Snapshot get_snapshot() override { return Snapshot{load_bgr(REPLAY_IMAGE_PATH), std::nullopt, 1}; }
};

}  // namespace

std::unique_ptr<WindowCapture> make_replay_capture() { return std::make_unique<ReplayCapture>(); }

}  // namespace vantor

// What the tracking loop hands frames to beside its own loading verdict: the item tracking. The
// loop knows nothing of what a consumer does with them.
#pragma once

#include "vantor_core/frame.h"

#include <opencv2/core.hpp>

#include <vector>

namespace vantor {

// What a consumer's analysis of the next frame reads of the client area.
struct CaptureNeeds {
    bool whole = false;
    std::vector<cv::Rect> areas;
};

class FrameConsumer {
public:
    virtual ~FrameConsumer() = default;
    // Tracking thread: what the next frame's analysis reads of a client area of `size`. The
    // cursor is read with every capture while a consumer is handed frames.
    virtual CaptureNeeds capture_needs(cv::Size size) const = 0;
    // Tracking thread: one frame captured while no loading screen shows. A frame that is not
    // `whole_frame` holds only what capture_needs asked for (and the loop's own probe lines).
    virtual void handle_frame(const Frame& bgr, const Cursor& cursor, long cursor_visible, bool whole_frame) = 0;
    // Tracking thread, when the loop ends: whatever the frames started is brought to an end.
    virtual void finish() {}
    // Any thread: whether the consumer wants frames at all now (Settings may switch it off);
    // while it does not, the loop reads frames as if it had none.
    virtual bool active() const { return true; }
};

}  // namespace vantor

// The dark mask the description locator searches, computed column band by column band.
#pragma once

#include "vantor_core/frame.h"

#include <opencv2/core.hpp>

namespace vantor {

// The dark mask of the frame scaled to 720 rows (cv::resize, INTER_LINEAR): 255 where the
// scaled pixel's largest channel is below `threshold`, else 0. Byte for byte what resizing and
// then thresholding gives, without making the scaled frame where the scale allows it, and
// computed only for the columns asked for. Throws std::invalid_argument as small_frame_width.
class SmallDarkMask {
public:
    // `storage` of the mask's size and type is written into (it spares a new allocation).
    SmallDarkMask(const Frame& bgr, int threshold, cv::Mat storage = cv::Mat());

    // Makes the columns [first, last) (clipped to the mask) exact. The exact columns always
    // form one range, which may be wider than asked.
    void cover(int first, int last);

    // 720 rows; only the covered columns hold the mask.
    const cv::Mat& mask() const { return mask_; }

private:
    enum class Scale { same, half, two_thirds, other };
    void compute(int first, int last);

    Frame bgr_;
    int threshold_;
    Scale scale_;
    cv::Mat mask_;
    Frame small_;  // the resized frame, made on first use when the scale is not exact
    int first_ = 0;
    int last_ = 0;
};

}  // namespace vantor

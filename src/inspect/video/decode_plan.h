// Which frames of a video retime decodes. A first pass decodes only the frames others refer to
// (and those it is told to); every load and every stretch of play longer than the longest run
// of frames it skipped holds a frame it judged. Wherever two judged frames in a row (in the
// order frames are shown) differ in verdict, every frame between them is decoded and judged in
// a second pass, so each change is found to the frame, however many lie between them. The
// frames neither pass judged lie between two judged frames that agree, and take their verdict.
#pragma once

#include "vantor_core/frame.h"

#include <cstdint>
#include <vector>

namespace vantor::inspect {

// One frame of the video, in the order frames are shown.
struct SeenFrame {
    std::int64_t pts = 0;      // in the stream's time base
    double timestamp_s = 0.0;  // from the video's start
    bool judged = false;       // decoded and judged, or given the verdict of the judged ones around it
    bool loading = false;
    int width_px = 0;  // judged frames' size
    int height_px = 0;
    bool fits = true;  // whether the game picture fits a judged frame
    Frame thumbnail;   // a judged frame the contact sheet may show
};

// The frames to decode in the second pass: those not judged between two judged frames in a
// row whose verdicts differ, with the two judged ones (their pictures show the change), by
// pts, ascending.
std::vector<std::int64_t> frames_around_changes(const std::vector<SeenFrame>& frames);

// Gives every frame not judged the verdict of the judged frame before it (of the one after it,
// before the first judged frame).
void take_neighbours_verdicts(std::vector<SeenFrame>& frames);

}  // namespace vantor::inspect

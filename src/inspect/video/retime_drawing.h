// The pictures of a retime for a moderator: a timeline of the range with every load on it,
// and a contact sheet with the frames around each load.
#pragma once

#include "inspect/video/video_retime.h"

#include <string>
#include <vector>

namespace vantor::inspect {

// Real time along the width, each load a red band (at least one pixel wide, so none is lost),
// its number above it where there is room, and the totals written above the bar.
Frame draw_timeline(const std::string& title, const RetimeSummary& summary, const std::vector<RetimedLoad>& loads);

// One row a load: the last frame before it, its first frame and the first frame after it,
// then its number, times and frames, and its note (what the live log says of it) when `notes`
// has one for each load. A missing picture (the range or the video ends inside the load) is a
// grey box that says why.
Frame draw_contact_sheet(const std::string& title, const RetimeSummary& summary, const std::vector<RetimedLoad>& loads,
                         const std::vector<LoadThumbnails>& thumbnails, const std::vector<std::string>& notes = {});

// "m:ss.mmm", or "h:mm:ss.mmm" from an hour on.
std::string clock_text(std::int64_t ms);

}  // namespace vantor::inspect

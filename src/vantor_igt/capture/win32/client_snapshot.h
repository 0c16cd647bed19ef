// What both Windows frame sources (PrintWindow and Windows.Graphics.Capture) make of one read of
// the game's client area: the frame of the parts asked for, or of all of it, and the cursor.
#pragma once

#include "vantor_igt/capture/frame_builder.h"
#include "vantor_igt/capture/win32/client_area_reader.h"
#include "vantor_igt/capture/window_capture.h"

#include <functional>
#include <span>

namespace vantor {

// Hands the sink each of the areas of the read's pixels, in client coordinates.
using CopyAreas = std::function<void(std::span<const win32::Area> areas, const win32::AreaSink& use)>;

// Throws WindowNotFound or WindowCaptureFailed for those results of the read; otherwise the
// snapshot of `area`: only the reads of `request` copied when it asks for parts of a picture of
// this size, the whole picture when not.
Snapshot client_snapshot(win32::ReadResult result, const win32::ClientArea& area, const CaptureRequest& request,
                         FrameBufferPool& pool, const CopyAreas& copy);

}  // namespace vantor

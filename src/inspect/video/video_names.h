// The video reading vantor-inspect shares with the program, under the names inspect's own code
// uses for it: declared once here.
#pragma once

#include "vantor_video/bgr_converter.h"
#include "vantor_video/frame_decoder.h"
#include "vantor_video/video_source.h"

namespace vantor::inspect {

using video::BgrConverter;
using video::DecoderSetup;
using video::ffmpeg_error_text;
using video::FrameDecoder;
using video::FrameRef;
using video::make_frame;
using video::make_packet;
using video::PacketRef;
using video::VideoError;
using video::VideoSource;

}  // namespace vantor::inspect

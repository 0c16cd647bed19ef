// The arguments of vantor-inspect retime, checked whole before any file is read or written.
#pragma once

#include "inspect/commands.h"
#include "inspect/video/video_retime.h"

#include <optional>
#include <string>

namespace vantor::inspect {

struct RetimeArgs {
    VideoRetimeRequest request;
    std::string csv;  // none when empty
    std::string plot;
    std::string sheet;
    std::string frames;              // every frame's verdict
    std::string against;             // the live load log to compare with
    std::optional<double> offset_s;  // video time = log time - offset; none: the offset that matches most
};

// Throws UsageError.
RetimeArgs parse_retime_args(const Args& args);

}  // namespace vantor::inspect

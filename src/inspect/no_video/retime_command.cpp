// Stands in for retime in a build whose OpenCV has no video input (see cmake/inspect_retime.cmake).
#include "inspect/commands.h"

namespace vantor::inspect {

extern const char RETIME_HELP[] =
    "retime is not available in this build: its OpenCV has no video input (videoio). Use a build with it.";

int retime(const Args&) {
    complain("retime is not available in this build (its OpenCV has no video input)");
    return 2;
}

}  // namespace vantor::inspect

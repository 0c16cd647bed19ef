#include "inspect/commands.h"

#include "vantor_core/image_files.h"
#include "vantor_core/inventory_calibration.h"
#include "vantor_core/json_text.h"

#include <opencv2/core/utils/logger.hpp>

#include <iostream>

namespace vantor::inspect {

bool read_frame(const std::string& path, cv::Mat& bgr) {
    // OpenCV's reader would add a warning of its own to the one line about an unreadable file.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
    try {
        bgr = load_bgr(path);
        return true;
    } catch (const ImageError& e) {
        complain(e.what());
        return false;
    }
}

int calibrate(const Args& args) {
    if (args.size() != 1) {
        complain("calibrate needs exactly one image file");
        return 2;
    }
    Frame bgr;
    if (!read_frame(args[0], bgr)) {
        return 1;
    }
    std::cout << to_json_line(calibration_to_json(measure_calibration(bgr))) << std::endl;
    return 0;
}

}  // namespace vantor::inspect

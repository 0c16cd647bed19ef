#include "inspect/commands.h"

#include "vantor_igt/inventory_calibration.h"
#include "vantor_igt/json_text.h"

#include <opencv2/core/utils/logger.hpp>

#include <iostream>

namespace vantor::inspect {

void quiet_image_reader() { cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR); }

int calibrate(const Args& args) {
    if (args.size() != 1) {
        complain("calibrate needs exactly one image file");
        return 2;
    }
    quiet_image_reader();
    Frame bgr;
    try {
        bgr = load_bgr(args[0]);
    } catch (const ImageError& e) {
        complain(e.what());
        return 1;
    }
    std::cout << to_json_line(calibration_to_json(get_inventory_rects(bgr))) << std::endl;
    return 0;
}

}  // namespace vantor::inspect

#include "inspect/commands.h"

#include "vantor_core/image_files.h"
#include "vantor_core/json_text.h"
#include "vantor_core/loading_detection.h"

#include <iostream>

namespace vantor::inspect {

int loading(const Args& files) {
    if (files.empty()) {
        complain("loading needs at least one image file");
        return 2;
    }
    int status = 0;
    for (const auto& file : files) {
        Frame bgr;
        try {
            bgr = load_bgr(file);
        } catch (const ImageError& e) {
            complain(e.what());
            status = 1;
            continue;
        }
        const MiddleMargins m = get_middle_margins(bgr);
        Json line;
        line["file"] = file;
        line["is_loading"] = is_loading(bgr);
        line["top"] = m.top;
        line["bottom"] = m.bottom;
        line["left"] = m.left;
        line["right"] = m.right;
        std::cout << to_json_line(line) << std::endl;
    }
    return status;
}

}  // namespace vantor::inspect

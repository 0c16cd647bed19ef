// vantor.json: parse_calibration_file, which load_calibration calls on the file's bytes. A record
// that loads, saved, loads the same, and its saved text is then what saving gives again; a
// refused file gives one line that names it.
#include "fuzz/harness.h"
#include "vantor_igt/items/calibration_store.h"

#include <opencv2/core.hpp>

namespace vantor::fuzz {

namespace {

const std::string SHOWN = "vantor.json";

Calibration parse_saved(const std::string& text) {
    try {
        return parse_calibration_file(text, SHOWN);
    } catch (const CalibrationStoreError& e) {
        fail(std::string("the saved record is refused: ") + e.what());
    }
}

// A small frame of game-like noise with the open inventory's dark panel where it stands.
Frame open_panel(int rows, int cols) {
    Frame frame(rows, cols, CV_8UC3);
    cv::RNG(7).fill(frame, cv::RNG::UNIFORM, 40, 256);
    frame(cv::Range(rows * 5 / 9, rows * 11 / 12), cv::Range(cols * 5 / 8, cols * 15 / 16))
        .setTo(cv::Scalar(16, 17, 18));
    return frame;
}

}  // namespace

void write_seeds(const std::filesystem::path& dir) {
    save_calibration(measure_calibration(open_panel(90, 160)), dir / "open-panel.json");
    // No dark area: bounds far above the frame and pixel blocks without rows.
    Frame bright(72, 128, CV_8UC3);
    cv::RNG(8).fill(bright, cv::RNG::UNIFORM, 40, 256);
    save_calibration(measure_calibration(bright), dir / "no-panel.json");
    Calibration without_shape = measure_calibration(open_panel(60, 80));
    without_shape.shape.reset();
    save_calibration(without_shape, dir / "without-shape.json");
}

}  // namespace vantor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantor;
    Calibration record;
    try {
        record = parse_calibration_file(std::string(reinterpret_cast<const char*>(data), size), fuzz::SHOWN);
    } catch (const CalibrationStoreError& e) {
        fuzz::check_one_line(e.what(), "calibration file " + fuzz::SHOWN + " ");
        return 0;
    }
    const std::string saved = calibration_file_text(record);
    const Calibration again = fuzz::parse_saved(saved);
    fuzz::check(again == record, "the saved record loads as another record");
    fuzz::check(calibration_file_text(again) == saved, "the record loaded from the saved text saves otherwise");
    return 0;
}

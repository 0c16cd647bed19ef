// The calibration file: the Calibration record kept from one run to the next.
#pragma once

#include "vantor_core/inventory_calibration.h"

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace vantor {

// In the working directory, beside the configuration.
inline const std::string CALIBRATION_FILE = "vantor.json";

// Raised when a file of another layout is met, so that an old program never misreads a
// newer file.
inline constexpr int CALIBRATION_FORMAT_VERSION = 1;

// One line that names the file and says what is wrong.
class CalibrationStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The record kept in `path`; nullptr when there is no such file. Throws CalibrationStoreError
// when the file exists but cannot be read or decoded; the file is left as it is.
std::shared_ptr<const Calibration> load_calibration(const std::filesystem::path& path = CALIBRATION_FILE);

// Writes the record to `path`, replacing any earlier file whole: the new file appears only
// once it is complete on disk, so a crash or a full disk leaves the previous one in place.
// Throws CalibrationStoreError when it cannot be written.
void save_calibration(const Calibration& calibration, const std::filesystem::path& path = CALIBRATION_FILE);

// The two halves of those without the file: the record in `bytes`, the contents of the file
// that errors name as `shown` (throws CalibrationStoreError), and the text save_calibration
// writes.
Calibration parse_calibration_file(const std::string& bytes, const std::string& shown);
std::string calibration_file_text(const Calibration& calibration);

}  // namespace vantor

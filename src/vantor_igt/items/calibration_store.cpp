#include "vantor_igt/items/calibration_store.h"

#include "vantor_core/json_text.h"
#include "vantor_igt/platform/durable_file.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace vantor {

namespace {

namespace fs = std::filesystem;

// Messages from the JSON decoder may span lines; the caller prints one.
std::string single_line(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text;
}

}  // namespace

Calibration parse_calibration_file(const std::string& bytes, const std::string& name) {
    if (bytes.empty()) {
        throw CalibrationStoreError("calibration file " + name + " is empty");
    }
    Json file;
    try {
        file = parse_json(bytes);
    } catch (const JsonTextError& e) {
        throw CalibrationStoreError("calibration file " + name + " is damaged or truncated: " + e.what());
    }
    if (!file.is_object()) {
        throw CalibrationStoreError("calibration file " + name + " is damaged: it holds no JSON object");
    }
    const auto version = file.find("format_version");
    if (version == file.end() || !version->is_number_integer()) {
        throw CalibrationStoreError("calibration file " + name + " is damaged: it has no format_version");
    }
    if (*version != CALIBRATION_FORMAT_VERSION) {
        throw CalibrationStoreError("calibration file " + name + " has format version " + version->dump() +
                                    ", this program reads version " + std::to_string(CALIBRATION_FORMAT_VERSION));
    }
    const auto record = file.find("calibration");
    if (record == file.end()) {
        throw CalibrationStoreError("calibration file " + name + " is damaged: it has no calibration record");
    }
    try {
        return calibration_from_json(*record);
    } catch (const std::exception& e) {
        throw CalibrationStoreError("calibration file " + name + " is damaged: " + single_line(e.what()));
    }
}

std::string calibration_file_text(const Calibration& calibration) {
    Json file = Json::object();
    file["format_version"] = CALIBRATION_FORMAT_VERSION;
    file["calibration"] = calibration_to_json(calibration);
    return to_json_line(file) + "\n";
}

std::shared_ptr<const Calibration> load_calibration(const fs::path& path) {
    std::optional<std::string> bytes;
    try {
        bytes = read_file_whole(path);
    } catch (const ReadFileError& e) {
        throw CalibrationStoreError("cannot read calibration file " + path.string() + ": " + e.what());
    }
    if (!bytes) {
        return nullptr;
    }
    return std::make_shared<const Calibration>(parse_calibration_file(*bytes, path.string()));
}

void save_calibration(const Calibration& calibration, const fs::path& path) {
    const std::string text = calibration_file_text(calibration);

    // Written beside the file and renamed over it, so the old file stays whole until the new
    // one is complete on disk.
    try {
        replace_file_whole(path, text);
    } catch (const ReplaceFileError& e) {
        throw CalibrationStoreError("cannot write calibration file " + path.string() + ": " + single_line(e.what()));
    }
}

}  // namespace vantor

#include "vantor_igt/items/calibration_store.h"

#include "vantor_core/json_text.h"
#include "vantor_igt/platform/durable_file.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace vantor {

namespace {

namespace fs = std::filesystem;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Messages from the JSON decoder may span lines; the caller prints one.
std::string single_line(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text;
}

std::string read_all(const fs::path& path, bool& exists) {
    const std::string name = path.string();
    errno = 0;
    const File file(std::fopen(name.c_str(), "rb"));
    if (!file) {
        if (errno == ENOENT) {
            exists = false;
            return {};
        }
        throw CalibrationStoreError("cannot read calibration file " + name + ": " + errno_text(errno));
    }
    exists = true;
    std::string bytes;
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        bytes.append(buffer, n);
    }
    if (std::ferror(file.get())) {
        throw CalibrationStoreError("cannot read calibration file " + name + ": " + errno_text(errno));
    }
    return bytes;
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
    bool exists = false;
    const std::string bytes = read_all(path, exists);
    if (!exists) {
        return nullptr;
    }
    return std::make_shared<const Calibration>(parse_calibration_file(bytes, path.string()));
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

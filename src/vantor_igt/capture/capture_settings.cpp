#include "vantor_igt/capture/capture_settings.h"

#include "vantor_igt/capture/device/device_list.h"
#include "vantor_igt/config/ini_lines.h"
#include "vantor_igt/config/setting_rules.h"

#include <algorithm>
#include <charconv>

namespace vantor {

namespace {

// The method's names, in any case, as key names are.
SettingRules<CaptureMethod> method_rules() {
    SettingRules<CaptureMethod> rules;
    rules.read = [](std::string_view text) {
        if (same_ini_key(text, "printwindow")) return CaptureMethod::printwindow;
        if (same_ini_key(text, "wgc")) return CaptureMethod::wgc;
        throw SettingError("has a capture method other than printwindow or wgc");
    };
    rules.write = [](const CaptureMethod& method) -> std::optional<std::string> {
        return std::string(method == CaptureMethod::wgc ? "wgc" : "printwindow");
    };
    return rules;
}

constexpr const char* CAPTURE = "Capture";

SettingRules<CaptureSource> source_rules() {
    SettingRules<CaptureSource> rules;
    rules.read = [](std::string_view text) {
        if (same_ini_key(text, "window")) return CaptureSource::window;
        if (same_ini_key(text, "device")) return CaptureSource::device;
        throw SettingError("has a capture source other than window or device");
    };
    rules.write = [](const CaptureSource& source) -> std::optional<std::string> {
        return std::string(source == CaptureSource::device ? "device" : "window");
    };
    return rules;
}

// A whole number in decimal digits, of at most 6 of them; none otherwise.
std::optional<int> whole_number(std::string_view text) {
    int value = 0;
    if (text.empty() || text.size() > 6 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

constexpr const char* CROP_ERROR = "has a crop other than X,Y,W,H (four whole numbers; width and height above 0)";

SettingRules<std::optional<cv::Rect>> crop_rules() {
    SettingRules<std::optional<cv::Rect>> rules;
    rules.read = [](std::string_view text) -> std::optional<cv::Rect> {
        int numbers[4] = {};
        std::size_t at = 0;
        for (int i = 0; i < 4; ++i) {
            const std::size_t end = i < 3 ? text.find(',', at) : text.size();
            if (end == std::string_view::npos) throw SettingError(CROP_ERROR);
            std::string_view part = text.substr(at, end - at);
            while (!part.empty() && is_ini_space(part.front())) part.remove_prefix(1);
            while (!part.empty() && is_ini_space(part.back())) part.remove_suffix(1);
            const auto number = whole_number(part);
            if (!number) throw SettingError(CROP_ERROR);
            numbers[i] = *number;
            at = end + 1;
        }
        if (numbers[2] == 0 || numbers[3] == 0) throw SettingError(CROP_ERROR);
        return cv::Rect(numbers[0], numbers[1], numbers[2], numbers[3]);
    };
    rules.write = [](const std::optional<cv::Rect>& crop) -> std::optional<std::string> {
        if (!crop) return std::nullopt;
        return std::to_string(crop->x) + "," + std::to_string(crop->y) + "," + std::to_string(crop->width) + "," +
               std::to_string(crop->height);
    };
    // An emptied field is the whole picture.
    rules.from_field = [](std::string_view text, const std::optional<cv::Rect>&) -> std::optional<cv::Rect> {
        if (text.empty()) return std::nullopt;
        try {
            return crop_rules().read(text);
        } catch (const SettingError& e) {
            throw SettingError(std::string("The value ") + e.what());
        }
    };
    return rules;
}

SettingRules<int> rate_rules() {
    SettingRules<int> rules;
    rules.read = [](std::string_view text) {
        const auto rate = whole_number(text);
        if (!rate || *rate < LOWEST_CAPTURE_RATE || *rate > HIGHEST_CAPTURE_RATE) {
            throw SettingError("has a rate that is not a whole number from 10 to 240");
        }
        return *rate;
    };
    rules.write = [](const int& rate) -> std::optional<std::string> { return std::to_string(rate); };
    rules.unwritable = [](const int& rate) -> std::optional<std::string> {
        if (rate < LOWEST_CAPTURE_RATE || rate > HIGHEST_CAPTURE_RATE) return "is not a rate from 10 to 240";
        return std::nullopt;
    };
    return rules;
}

}  // namespace

const Setting<CaptureSource> CAPTURE_SOURCE("capture", "source", CaptureSource::window, source_rules(),
                                            {.group = CAPTURE,
                                             .order = 0,
                                             .name = "capture_source",
                                             .label = "Picture from:",
                                             .kind = FieldKind::choice,
                                             .choices = {{"window", "The game's window (window)"},
                                                         {"device", "A capture device (device)"}}});
const Setting<std::string> CAPTURE_DEVICE("capture", "device", "", text_rules(),
                                          {.group = CAPTURE,
                                           .order = 1,
                                           .name = "capture_device",
                                           .label = "Capture device:",
                                           .kind = FieldKind::listed,
                                           .placeholder = "the device's name",
                                           .offered = capture_devices,
                                           .none_offered = "no capture device found"});
const Setting<std::optional<cv::Rect>> CAPTURE_CROP("capture", "crop", std::nullopt, crop_rules(),
                                                    {.group = CAPTURE,
                                                     .order = 2,
                                                     .name = "capture_crop",
                                                     .label = "Game picture (X,Y,W,H):",
                                                     .placeholder = "all of the device's picture"});
const Setting<int> CAPTURE_RATE(
    "capture", "rate", DEFAULT_CAPTURE_RATE, rate_rules(),
    {.group = CAPTURE, .order = 3, .name = "capture_rate", .label = "Window captures a second:"});

const Setting<std::string> REPLAY_IMAGE(
    "capture", "replay_image", DEFAULT_REPLAY_IMAGE, text_rules(),
    {.group = "Testing", .order = 0, .name = "replay_image", .label = "Replay picture:"});
const Setting<CaptureMethod> CAPTURE_METHOD("capture", "method", CaptureMethod::printwindow, method_rules(),
                                            {.group = "Windows",
                                             .order = 0,
                                             .name = "capture_method",
                                             .label = "Capture method:",
                                             .kind = FieldKind::choice,
                                             .choices = {{"printwindow", "PrintWindow (printwindow)"},
                                                         {"wgc", "Windows.Graphics.Capture (wgc)"}}});

const SettingsSchema CAPTURE_SETTINGS = {&REPLAY_IMAGE,   &CAPTURE_METHOD, &CAPTURE_SOURCE,
                                         &CAPTURE_DEVICE, &CAPTURE_CROP,   &CAPTURE_RATE};

std::optional<std::string> chosen_capture_device(const Settings& settings) {
    if (settings.get(CAPTURE_SOURCE) != CaptureSource::device) return std::nullopt;
    return settings.get(CAPTURE_DEVICE);
}

}  // namespace vantor

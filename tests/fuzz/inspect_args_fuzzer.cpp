// vantor-inspect's arguments: the checks of panel, description and retime, as those commands
// call them before touching any file. The input is the command line after the program's name,
// arguments separated by NUL bytes. What is accepted takes every file name as it was given, and
// numbers as written; what is refused is a UsageError.
#include "fuzz/harness.h"
#include "inspect/commands.h"
#include "inspect/video/retime_args.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace vantor::fuzz {

namespace {

using inspect::Args;

std::string command_line(const Args& args) {
    std::string text;
    for (const auto& arg : args) {
        if (!text.empty()) text += '\0';
        text += arg;
    }
    return text;
}

// A number as strtoll reads it, for the texts parse_int accepted.
long long decimal(const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    check(errno == 0 && end == text.c_str() + text.size(), "parse_int took \"" + text + "\", strtoll does not");
    return value;
}

void check_panel(const Args& args) {
    const inspect::PanelArgs parsed = inspect::parse_panel_args(args);
    check(args.size() == 2 || args.size() == 4, "panel took " + std::to_string(args.size()) + " arguments");
    check(parsed.record == args[0] && parsed.frame == args[1], "panel changed a file name");
    check(parsed.cursor.has_value() == (args.size() == 4), "panel's cursor without X and Y");
    if (parsed.cursor) {
        check(decimal(args[2]) == parsed.cursor->x && decimal(args[3]) == parsed.cursor->y, "panel misread X or Y");
    }
}

void check_description(const Args& args) {
    const inspect::DescriptionArgs parsed = inspect::parse_description_args(args);
    check(args.size() == 3 && parsed.frame == args[0], "description changed its arguments");
    check(decimal(args[1]) == parsed.cursor.x && decimal(args[2]) == parsed.cursor.y, "description misread X or Y");
}

// retime's options that take no value.
bool is_flag(const std::string& arg) { return arg == "--every-frame"; }

// The value given to `option` (the last one wins), or none.
std::optional<std::string> value_of(const Args& args, const std::string& option) {
    std::optional<std::string> value;
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() > 2 && arg.starts_with("--") && !is_flag(arg)) {
            if (arg == option) value = args[i + 1];
            ++i;
        }
    }
    return value;
}

// Whether the flag `option` is given as an option (not as another option's value).
bool flag_given(const Args& args, const std::string& option) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == option) return true;
        if (arg.size() > 2 && arg.starts_with("--") && !is_flag(arg)) ++i;
    }
    return false;
}

void check_retime(const Args& args) {
    const inspect::RetimeArgs parsed = inspect::parse_retime_args(args);
    const inspect::VideoRetimeRequest& request = parsed.request;
    check(std::find(args.begin(), args.end(), request.video) != args.end(), "retime changed the video's name");
    check(!(request.video.size() > 2 && request.video.starts_with("--")), "retime took an option for the video");
    check(parsed.csv == value_of(args, "--csv").value_or(""), "retime changed the CSV file's name");
    check(parsed.plot == value_of(args, "--plot").value_or(""), "retime changed the plot's name");
    check(parsed.sheet == value_of(args, "--sheet").value_or(""), "retime changed the sheet's name");
    check(parsed.frames == value_of(args, "--frames").value_or(""), "retime changed the frames file's name");
    check(request.keep_thumbnails == !parsed.sheet.empty(), "retime keeps thumbnails without a sheet");
    check(request.every_frame == flag_given(args, "--every-frame"), "retime misread --every-frame");
    check(parsed.against == value_of(args, "--against").value_or(""), "retime changed the log's name");
    if (parsed.offset_s) {
        check(!parsed.against.empty(), "retime took --offset without --against");
        check(std::isfinite(*parsed.offset_s), "retime took an offset that is no number");
    }
    if (request.crop) {
        const inspect::Crop& crop = *request.crop;
        check(crop.x >= 0 && crop.y >= 0 && crop.width >= 1 && crop.height >= 1, "retime took a crop without pixels");
    }
    const RetimeOptions& range = request.range;
    check(range.min_frames >= 1, "retime took --min-frames below 1");
    check(std::isfinite(range.from_s) && range.from_s >= 0.0, "retime took --from below 0 or not finite");
    check(to_ms(range.from_s) >= 0, "--from " + std::to_string(range.from_s) + " s is no time in milliseconds");
    if (range.to_s) {
        check(std::isfinite(*range.to_s) && *range.to_s >= 0.0, "retime took --to below 0 or not finite");
        check(to_ms(range.from_s) < to_ms(*range.to_s),
              "--from " + std::to_string(range.from_s) + " taken as before --to " + std::to_string(*range.to_s));
    }
}

}  // namespace

void write_seeds(const std::filesystem::path& dir) {
    const std::pair<const char*, Args> lines[] = {
        {"panel", {"panel", "record.json", "frame.png"}},
        {"panel-cursor", {"panel", "-", "frame.png", "1180", "-64"}},
        {"description", {"description", "frame.png", "640", "360"}},
        {"retime", {"retime", "run.mkv"}},
        {"retime-every-option",
         {"retime", "--crop", "0,0,1920,1080", "run.mkv", "--from", "12.5", "--to", "3600", "--min-frames", "3",
          "--csv", "loads.csv", "--plot", "timeline.png", "--sheet", "sheet.png"}},
        {"retime-range-refused", {"retime", "run.mkv", "--from", "60", "--to", "59.9995"}},
        {"retime-every-frame", {"retime", "--every-frame", "run.mkv", "--frames", "frames.csv"}},
        {"retime-against", {"retime", "run.mkv", "--against", "loads.csv", "--offset", "1797534840.014"}},
    };
    for (const auto& [name, args] : lines) {
        write_file(dir / (std::string(name) + ".args"), command_line(args));
    }
}

}  // namespace vantor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantor;
    inspect::Args args;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find('\0', at), text.size());
        args.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    const std::string command = args.front();
    args.erase(args.begin());
    try {
        if (command == "panel") fuzz::check_panel(args);
        if (command == "description") fuzz::check_description(args);
        if (command == "retime") fuzz::check_retime(args);
    } catch (const inspect::UsageError& e) {
        fuzz::check(e.what()[0] != '\0', "a usage error without a message");
    }
    return 0;
}

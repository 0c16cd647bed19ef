// The subcommands of vantor-inspect. Each takes its arguments (after the subcommand's name),
// prints its results on standard output and its problems on standard error, one line each,
// and returns the exit status.
#pragma once

#include "vantor_core/frame.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace vantor::inspect {

using Args = std::vector<std::string>;

// Arguments the command cannot take: one line, exit status 2. Arguments are checked whole
// before any file is read or written.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Command {
    const char* name;
    const char* usage;  // arguments, after the name
    const char* help;   // what it prints
    int (*run)(const Args& args);
};

int loading(const Args& args);
int calibrate(const Args& args);
int panel(const Args& args);
int description(const Args& args);
// Lists every load of a recorded video (FFmpeg's libraries read it; every build has them).
int retime(const Args& args);
extern const char RETIME_HELP[];
bool parse_int(const std::string& text, int& value);  // the whole text, base 10

// The arguments of panel and description, checked; both throw UsageError.
struct PanelArgs {
    std::string record;  // a file, or "-" for standard input
    std::string frame;
    Cursor cursor;
};
PanelArgs parse_panel_args(const Args& args);

struct DescriptionArgs {
    std::string frame;
    Point cursor;
};
DescriptionArgs parse_description_args(const Args& args);
bool read_frame(const std::string& path, cv::Mat& bgr);  // false after one line on standard error

// Prints "vantor-inspect: MESSAGE" on standard error.
void complain(const std::string& message);

}  // namespace vantor::inspect

// vantor-inspect: checks saved screenshots with the same analysis that the program runs on
// the game window, for runners and support.
#include "inspect/commands.h"
#include "inspect/platform/console.h"

#include <array>
#include <iostream>
#include <string_view>

namespace vantor::inspect {

namespace {

const std::array COMMANDS{
    Command{"loading", "FILE...",
            "For each image file, in the order given, one JSON line: {\"file\", \"is_loading\", \"top\", "
            "\"bottom\", \"left\", \"right\"}, the loading-screen verdict and the black margins of the "
            "middle column (top, bottom) and middle row (left, right). A file that cannot be read gives one "
            "line on standard error; the other files are still handled and the exit status is 1.",
            loading},
    Command{"calibrate", "FRAME",
            "Measures the equipment panel on an image of the open inventory with every equipment slot empty "
            "and prints the calibration record as one JSON object with the keys shape, inventory_rect, "
            "inventory_text_rect, item_slot_rects, swap_primary_rect, swap_secondary_rect, inventory_text_bgr, "
            "empty_item_slot_rects, empty_item_slot_bgr, in this order. Rects are [left, top, right, bottom] "
            "(bounds may be negative), slot maps are arrays of [name, value] pairs in slot order, and pixel "
            "blocks are {\"rows\", \"cols\", \"base64\"} of their raw B,G,R bytes.",
            calibrate},
    Command{"panel", "RECORD_JSON FRAME [X Y]",
            "Reads a calibration record as printed by calibrate (a file, or - for standard input) and prints "
            "the equipment panel's state on the image as one JSON object: {\"inventory_open\", \"swap\" "
            "(primary or secondary), \"empty_slots\" (slot names, sorted), \"hovered\" ([slot name, rect] "
            "of the active slot under the cursor at X, Y, or null without a cursor)}. An image of another size "
            "than the record's gives one line on standard error and exit status 1.",
            panel},
    Command{"description", "FRAME X Y",
            "Prints the rect [left, top, right, bottom] of the dark item description box that spans the "
            "cursor's column X on the image, or null when there is none.",
            description},
    Command{"retime",
            "VIDEO [--crop X,Y,W,H] [--from S] [--to S] [--min-frames N] [--every-frame] [--csv FILE] "
            "[--plot FILE.png] [--sheet FILE.png] [--frames FILE] [--against LOADS.csv [--offset S]]",
            RETIME_HELP, retime},
};

void print_help(std::ostream& out) {
    out << "usage: vantor-inspect COMMAND ARGS...\n"
           "       vantor-inspect --help\n\n"
           "Runs the analysis of the Vantor companion on saved screenshots (PNG or JPEG) and recorded videos.\n\n"
           "commands:\n";
    for (const auto& command : COMMANDS) {
        out << "  " << command.name << ' ' << command.usage << "\n      " << command.help << "\n";
    }
    out << "\nExit status: 0 on success, 1 when a file could not be handled, 2 on a usage error.\n";
}

}  // namespace

}  // namespace vantor::inspect

int main(int argc, char** argv) {
    using namespace vantor::inspect;
    use_binary_standard_output();
    if (argc < 2) {
        print_help(std::cerr);
        return 2;
    }
    const std::string_view name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        print_help(std::cout);
        return 0;
    }
    for (const auto& command : COMMANDS) {
        if (name == command.name) {
            const Args args(argv + 2, argv + argc);
            try {
                return command.run(args);
            } catch (const UsageError& e) {
                complain(e.what());
                return 2;
            } catch (const std::exception& e) {
                complain(e.what());
                return 1;
            }
        }
    }
    complain("unknown command \"" + std::string(name) + "\" (see vantor-inspect --help)");
    return 2;
}

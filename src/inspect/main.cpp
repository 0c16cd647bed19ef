// vantor-inspect: checks saved screenshots with the same analysis that the program runs on
// the game window, for runners and support.
#include "inspect/commands.h"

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
};

void print_help(std::ostream& out) {
    out << "usage: vantor-inspect COMMAND ARGS...\n"
           "       vantor-inspect --help\n\n"
           "Runs the analysis of the Vantor companion on saved screenshots (PNG or JPEG).\n\n"
           "commands:\n";
    for (const auto& command : COMMANDS) {
        out << "  " << command.name << ' ' << command.usage << "\n      " << command.help << "\n";
    }
    out << "\nExit status: 0 on success, 1 when a file could not be handled, 2 on a usage error.\n";
}

}  // namespace

void complain(const std::string& message) { std::cerr << "vantor-inspect: " << message << std::endl; }

}  // namespace vantor::inspect

int main(int argc, char** argv) {
    using namespace vantor::inspect;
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
            } catch (const std::exception& e) {
                complain(e.what());
                return 1;
            }
        }
    }
    complain("unknown command \"" + std::string(name) + "\" (see vantor-inspect --help)");
    return 2;
}

#include "support/live_split_one_stand_in.h"

#include <csignal>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>

extern char** environ;

namespace vantor::testing {

namespace {
// Debian's Python, which has Debian's websockets package, whatever else is first on PATH.
constexpr const char* PYTHON = "/usr/bin/python3";
}  // namespace

LiveSplitOneStandIn::LiveSplitOneStandIn(int port, const std::string& record_path, const std::string& mode, int after,
                                         bool once)
    : LiveSplitOneStandIn(port, record_path, Options{mode, after, once, std::nullopt, "127.0.0.1"}) {}

LiveSplitOneStandIn::LiveSplitOneStandIn(int port, const std::string& record_path, const Options& options)
    : record_path_(record_path) {
    std::ofstream(record_path_, std::ios::trunc).close();
    std::vector<std::string> args = {PYTHON,  VANTOR_SOURCE_DIR "/tests/support/live_split_one_stand_in.py",
                                     "--port",   std::to_string(port),
                                     "--record", record_path_,
                                     "--mode",   options.mode,
                                     "--after",  std::to_string(options.after),
                                     "--host",   options.host};
    if (options.once) args.push_back("--once");
    if (options.origin) {
        args.push_back("--origin");
        args.push_back(*options.origin);
    }
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, PYTHON, nullptr, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("cannot start the LiveSplit One stand-in");
    }
}

LiveSplitOneStandIn::~LiveSplitOneStandIn() { kill(); }

void LiveSplitOneStandIn::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::vector<std::pair<double, std::string>> LiveSplitOneStandIn::timed_messages() const {
    std::vector<std::pair<double, std::string>> lines;
    std::ifstream in(record_path_);
    std::string line;
    while (std::getline(in, line)) {
        const auto space = line.find(' ');
        if (space == std::string::npos) continue;
        lines.emplace_back(std::stod(line.substr(0, space)), line.substr(space + 1));
    }
    return lines;
}

std::vector<std::string> LiveSplitOneStandIn::messages() const {
    std::vector<std::string> texts;
    for (auto& [time, text] : timed_messages()) texts.push_back(text);
    return texts;
}

}  // namespace vantor::testing
